// Remote property writes: random set-request texts (split as a connected program's request
// is split) applied to a node with a property of every kind, then every property read back
// and its info text built.
#include "Z5Controls/CommaText.h"
#include "Z5Controls/ConNode.h"
#include "Z5Controls/RemoteProperties.h"
#include "platform/CommaText.h"

#include <QCoreApplication>

#include <cstdlib>
#include <string>
#include <vector>

class TFuzzNode : public TConNode {
    Q_OBJECT
    Q_PROPERTY(int Count MEMBER Count)
    Q_PROPERTY(short Small MEMBER Small)
    Q_PROPERTY(uchar Byte MEMBER Byte)
    Q_PROPERTY(uint Unsigned MEMBER Unsigned)
    Q_PROPERTY(char Letter MEMBER Letter)
    Q_PROPERTY(QChar Wide MEMBER Wide)
    Q_PROPERTY(bool Flag MEMBER Flag)
    Q_PROPERTY(Color Shade MEMBER Shade)
    Q_PROPERTY(Options Opts READ OptsValue WRITE SetOpts)
    Q_PROPERTY(double Ratio MEMBER Ratio)
    Q_PROPERTY(float Single MEMBER Single)
    Q_PROPERTY(QString Text MEMBER Text)
    Q_PROPERTY(QByteArray Raw MEMBER Raw)
    Q_PROPERTY(qint64 Big MEMBER Big)
    Q_PROPERTY(quint64 Huge MEMBER Huge)
public:
    enum Color { Red, Green, Blue };
    Q_ENUM(Color)
    enum Option { OptA = 1, OptB = 2, OptC = 4 };
    Q_DECLARE_FLAGS(Options, Option)
    Q_FLAG(Options)

    int Count = 0;
    short Small = 0;
    uchar Byte = 0;
    uint Unsigned = 0;
    char Letter = 'A';
    QChar Wide;
    bool Flag = false;
    Color Shade = Red;
    Options Opts;
    double Ratio = 0;
    float Single = 0;
    QString Text;
    QByteArray Raw;
    qint64 Big = 0;
    quint64 Huge = 0;
    Options OptsValue() const { return Opts; }
    void SetOpts(Options value) { Opts = value; }
};

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static TFuzzNode node;
    const std::string text(reinterpret_cast<const char*>(data), size);
    // Requests separated by newlines; each is name and value as a program sends them.
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::vector<std::string> items = platform::SplitCommaText(std::string_view(text).substr(start, end - start));
        if (items.size() >= 2) {
            const std::string before = node.GetRemoteProperty(items[0]);
            try {
                node.SetRemoteProperty(items[0], items[1]);
            } catch (const z5::EPropertyConvert&) {
                // A refused value leaves the property as it was.
                if (node.GetRemoteProperty(items[0]) != before)
                    std::abort();
            }
        }
        start = end + 1;
    }
    const TPropInfoList list(&node, z5::tkAny);
    for (int i = 0; i < list.Count(); ++i)
        (void)z5::InfoText(&node, list.PropName(i));
    return 0;
}

#include "z5_propset.moc"
