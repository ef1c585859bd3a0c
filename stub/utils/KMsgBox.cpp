/*
 * Shows a modal message box built from Qt widgets and returns the button id that ended it.
 * MsgBoxExecute disables the active window, MsgBoxRun builds a TMsgBoxWindow on the stack, and Run
 * spins a local event loop until a button, a key, a close or the timeout calls Finish. The result
 * is the chosen button's id, the first button's id on timeout, or 0 otherwise. Build decodes texts
 * in the character set of the shared font, turns <B>…</B> markup into bold runs, sizes the box
 * through LayoutBox and places up to three buttons from ButtonsOfSet. The font settings last
 * across boxes; a position from MsgBoxSetPos serves the next box only.
 */
#include "KMsgBox.h"

#include "SUB.h"
#include "UtilsPump.h"
#include "UtilsText.h"
#include "platform/Text.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFont>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>

#include <array>

#include <iconv.h>

using platform::text::AsciiUpper;
using platform::text::UpperCase;

namespace {

// Settings shared by all boxes: the font, and the position of the next box only.
struct FontSettings {
    // Defaults until MsgBoxSetFont; charset 1 has no code page below, so texts are read as UTF-8
    // with the CP1252 fallback.
    std::string face = "Tahoma";
    int charset = 1;
    int pointSize = 8;
};
FontSettings& Font()
{
    static FontSettings settings;
    return settings;
}
struct PositionOverride {
    // -1 on an axis leaves the box centred on that axis.
    int x = -1, y = -1;
};
PositionOverride& NextPosition()
{
    static PositionOverride pos;
    return pos;
}

// Used both in the minimum width of LayoutBox and when centring the box on the screen.
constexpr int kFrame = 4;               // frame width the box's size rule allows for
constexpr QRgb kBandColour = 0x004E98;  // the band behind the icon

// Texts are decoded in the character set of the box font.
QString Decode(const std::string& bytes) { return msgbox::DecodeText(bytes, Font().charset); }

}  // namespace

namespace msgbox {

// Maps a font charset number to an iconv encoding name; any other number, 0 and 1 included, gives
// null.
const char* CodePageOfCharset(int charset)
{
    switch (charset) {
    case 128: return "SHIFT_JIS";
    case 129: return "CP949";
    case 134: return "GBK";
    case 136: return "BIG5";
    case 161: return "CP1253";
    case 162: return "CP1254";
    case 163: return "CP1258";
    case 177: return "CP1255";
    case 178: return "CP1256";
    case 186: return "CP1257";
    case 204: return "CP1251";
    case 222: return "CP874";
    case 238: return "CP1250";
    default: return nullptr;
    }
}

QString DecodeText(const std::string& bytes, int charset)
{
    const char* codePage = CodePageOfCharset(charset);
    // Without a code page the bytes are tried as UTF-8 first: "caf\xE9" is not valid UTF-8, yields
    // a replacement character and is then converted from CP1252.
    if (!codePage) {
        QString s = QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
        if (!s.contains(QChar::ReplacementCharacter))
            return s;
        codePage = "CP1252";  // not UTF-8: the Western code page
    }
    iconv_t cd = ::iconv_open("UTF-8", codePage);
    // When iconv cannot open the conversion, each byte becomes the character with the same value.
    if (cd == iconv_t(-1))
        return QString::fromLatin1(bytes.data(), qsizetype(bytes.size()));
    // Room for four output bytes per input byte, plus a little for the final flush call.
    std::string out(bytes.size() * 4 + 4, '\0');
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    char* to = out.data();
    size_t outLeft = out.size();
    size_t rc = ::iconv(cd, &in, &inLeft, &to, &outLeft);
    if (rc != size_t(-1))
        rc = ::iconv(cd, nullptr, nullptr, &to, &outLeft);  // a code page may hold back a last character
    ::iconv_close(cd);
    // Any conversion error drops the whole result and falls back to byte-for-byte Latin-1.
    if (rc == size_t(-1))
        return QString::fromLatin1(bytes.data(), qsizetype(bytes.size()));
    return QString::fromUtf8(out.data(), qsizetype(out.size() - outLeft));
}

Markup ParseMarkup(const std::string& source)
{
    std::string text = Utils::ExpandEscapes(source);
    // A leading "<<B>" loses its first "<", leaving an ordinary opening tag at the start.
    if (UpperCase(text.substr(0, 4)) == "<<B>")
        text.erase(0, 1);
    Markup m;
    // upper is edited in step with text, so a position found in the upper-case copy is also a
    // position in the text, and tags match without case.
    std::string upper = UpperCase(text);
    for (;;) {
        // Each pass removes the first "<B>", then the first "</B>" if it does not lie before it;
        // "x<b>y</b>z" gives the text "xyz" with the bold run from 1 to 2. A "<B>" with no closing
        // tag after it is removed without a run.
        const size_t open = upper.find("<B>");
        if (open == std::string::npos)
            break;
        text.erase(open, 3);
        upper.erase(open, 3);
        const size_t close = upper.find("</B>");
        if (close != std::string::npos && close >= open) {
            text.erase(close, 4);
            upper.erase(close, 4);
            m.runs.push_back({int(open), int(close)});
        }
    }
    size_t pos;
    // Closing tags that matched no opening tag are removed last.
    while ((pos = upper.find("</B>")) != std::string::npos) {
        text.erase(pos, 4);
        upper.erase(pos, 4);
    }
    m.text = std::move(text);
    return m;
}

BoxGeometry LayoutBox(int w, int h)
{
    // Narrow text gets wider side margins and short text taller ones. For w = 150, h = 26: hm =
    // 64, vm = 45, width max(352, 332) = 352, height 152, text at (128, 45) with height 68. The 54
    // is the icon band and the 36 the button strip that paintEvent draws.
    const int hm = w < 200 ? 64 : 32;
    const int vm = h < 39 ? 45 : 32;
    BoxGeometry g;
    g.clientWidth = std::max(360 - 2 * kFrame, w + 54 + 2 * hm);
    g.clientHeight = h + 36 + 2 * vm;
    g.textX = 54 + (g.clientWidth - 54 - w) / 2;
    g.textY = (g.clientHeight - 36 - h) / 2;
    g.textWidth = w;
    g.textHeight = g.clientHeight - g.textY - 39;
    return g;
}

std::vector<ButtonSpec> ButtonsOfSet(unsigned set, int clientWidth)
{
    // Caption item and result of each button, left to right.
    static const std::vector<std::pair<int, int>> kSets[6] = {
        {{0, IDOK}},
        {{0, IDOK}, {1, IDCANCEL}},
        {{4, IDABORT}, {5, IDRETRY}, {6, IDIGNORE}},
        {{2, IDYES}, {3, IDNO}, {1, IDCANCEL}},
        {{2, IDYES}, {3, IDNO}},
        {{5, IDRETRY}, {1, IDCANCEL}},
    };
    std::vector<ButtonSpec> buttons;
    // A set number of 6 or more yields no buttons.
    if (set >= 6)
        return buttons;
    const auto& specs = kSets[set];
    const int n = int(specs.size());
    // The last button's left edge is 80 from the right and each earlier one is 70 further left:
    // for three buttons in a 352-wide box, x = 132, 202 and 272.
    for (int i = 0; i < n; ++i)
        buttons.push_back({specs[i].first, specs[i].second, clientWidth - 80 - 70 * (n - 1 - i)});
    return buttons;
}

int FocusSlot(int i, int n)
{
    // Wraps the index into 0..n-1 in either direction: (-1, 3) gives 2, (3, 3) gives 0; -1 when
    // there are no slots.
    if (n <= 0)
        return -1;
    const int j = (i < 0 ? i + n : i) % n;
    return j < 0 ? j + n : j;
}

char Mnemonic(const std::string& caption)
{
    // "Ca&ncel" gives 'n', a caption ending in "&" gives '\0', "Retry" gives 'R' and an empty
    // caption '\0'.
    const size_t amp = caption.find('&');
    if (amp != std::string::npos)
        return amp + 1 < caption.size() ? caption[amp + 1] : '\0';
    return caption.empty() ? '\0' : caption[0];
}

}  // namespace msgbox

namespace {

// One box: its window, buttons, result and timer belong to it alone.
class TMsgBoxWindow : public QWidget {
public:
    TMsgBoxWindow(QWidget* owner, unsigned flags, int timeoutMs, QWidget* previous)
        : QWidget(owner, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                             Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint),
          m_previous(previous), m_timeout(timeoutMs)
    {
        setObjectName("KMsgBox");
        // The box lives on the stack in MsgBoxRun, so closing must not delete it.
        setAttribute(Qt::WA_DeleteOnClose, false);
        if (flags & kMsgBoxNoClose) {
            m_noClose = true;
            setWindowFlag(Qt::WindowCloseButtonHint, false);
        }
        // Only these four icon values pick a standard message icon; any other value shows the
        // application's window icon.
        const unsigned icon = flags & kMsgBoxIconMask;
        switch (icon) {
        case 0x10: m_icon = style()->standardIcon(QStyle::SP_MessageBoxCritical); break;
        case 0x20: m_icon = style()->standardIcon(QStyle::SP_MessageBoxQuestion); break;
        case 0x30: m_icon = style()->standardIcon(QStyle::SP_MessageBoxWarning); break;
        case 0x40: m_icon = style()->standardIcon(QStyle::SP_MessageBoxInformation); break;
        default: m_icon = QApplication::windowIcon(); break;
        }
        // The box filters its own events, and each button gets the same filter, so every key press
        // goes through FilterKey.
        installEventFilter(this);
    }

    void Build(const std::string& text, const std::string& caption, const std::string& captions, unsigned flags);
    int Run();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent*) override;
    void closeEvent(QCloseEvent* event) override;

private:
    int FocusedIndex() const { return m_focus; }
    void FocusButton(int i);
    void Choose(int slot);
    void Finish();
    bool FilterKey(QKeyEvent* key);

    // Guarded pointer: becomes null if the window that was active before the box is destroyed
    // while the box is open.
    QPointer<QWidget> m_previous;
    int m_timeout = 0;
    bool m_noClose = false;
    // Set once by Finish; from then on clicks, keys, the timer and further closes change nothing.
    bool m_closing = false;
    // Stays 0 unless a button is chosen or the timeout fires.
    int m_result = 0;
    int m_focus = -1;
    QIcon m_icon;
    QFont m_font;
    QTextEdit* m_text = nullptr;
    // Indexed by button slot from left to right; the slots past the set's button count stay null.
    std::array<QPushButton*, 3> m_buttons{};
    std::array<int, 3> m_ids{};
    std::array<std::string, 3> m_captions{};
    QTimer m_timer;
    QEventLoop m_loop;
};

void TMsgBoxWindow::Build(const std::string& text, const std::string& caption, const std::string& captions,
                          unsigned flags)
{
    const FontSettings& fs = Font();
    m_font = QFont(Decode(fs.face), fs.pointSize);
    m_font.setStyleHint(QFont::SansSerif);
    setFont(m_font);
    setWindowTitle(Decode(caption));

    // The text: bold runs inserted as segments, so offsets never depend on how the
    // document counts line breaks.
    const msgbox::Markup markup = msgbox::ParseMarkup(text);
    m_text = new QTextEdit(this);
    m_text->setObjectName("Text");
    m_text->setReadOnly(true);
    m_text->setFrameStyle(QFrame::NoFrame);
    m_text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_text->setFocusPolicy(Qt::NoFocus);
    m_text->setTextInteractionFlags(Qt::NoTextInteraction);
    m_text->document()->setDocumentMargin(0);
    m_text->document()->setDefaultFont(m_font);
    m_text->setFont(m_font);
    if (flags & kMsgBoxRtlReading)
        m_text->setLayoutDirection(Qt::RightToLeft);
    {
        QTextCursor cursor(m_text->document());
        QTextBlockFormat block;
        if (flags & kMsgBoxRight)
            block.setAlignment(Qt::AlignRight | Qt::AlignAbsolute);
        if (flags & kMsgBoxRtlReading)
            block.setLayoutDirection(Qt::RightToLeft);
        cursor.setBlockFormat(block);
        // from and to are byte offsets into the parsed text; each part is decoded on its own, and
        // CR LF is turned into LF so each line end starts one new paragraph.
        auto insert = [&](int from, int to, bool bold) {
            if (to <= from)
                return;
            std::string part = markup.text.substr(size_t(from), size_t(to - from));
            QString s = Decode(part);
            s.replace(QLatin1String("\r\n"), QLatin1String("\n"));
            QTextCharFormat format;
            format.setFontWeight(bold ? QFont::Bold : QFont::Normal);
            cursor.insertText(s, format);
        };
        // at marks how far the text has been inserted, so a run that starts before it is not
        // inserted twice.
        int at = 0;
        for (const auto& run : markup.runs) {
            insert(at, std::max(at, run.start), false);
            insert(std::max(at, run.start), run.end, true);
            at = std::max(at, run.end);
        }
        insert(at, int(markup.text.size()), false);
    }

    // Measure with the box font.
    const QFontMetrics metrics(m_font);
    int lineHeight = metrics.height() + metrics.leading();
    if (platform::text::SameText(platform::text::Trim(fs.face), "MS PGothic"))
        ++lineHeight;
    // The line widths come from the box font, so the measured size matches the widget's own
    // rendering.
    auto [width, height] = msgbox::MeasureText(markup.text, lineHeight, [&](const std::string& line) {
        return metrics.horizontalAdvance(Decode(line));
    });
    int textWidth = width + 10;
    // Bold text is wider than measured: widen until the text fits the measured height.
    if (!markup.runs.empty()) {
        QTextDocument* doc = m_text->document();
        int widest = width;
        bool fits = false;
        // Tries the widths width, width + 10 … width + 200 and keeps the first one at which the
        // laid-out text is no taller than measured; if none fits, the text width becomes width +
        // 210.
        for (int i = 0; i <= 20 && !fits; ++i) {
            const int tryWidth = width + 10 * i;
            doc->setTextWidth(tryWidth);
            if (doc->size().height() <= height) {
                textWidth = tryWidth;
                fits = true;
            } else {
                widest = std::max(widest, tryWidth);
            }
        }
        if (!fits)
            textWidth = widest + 10;
    }

    const msgbox::BoxGeometry g = msgbox::LayoutBox(textWidth, height);
    setFixedSize(g.clientWidth, g.clientHeight);
    m_text->setGeometry(g.textX, g.textY, g.textWidth, g.textHeight);

    int x, y;
    // Without a primary screen a 1024×768 area is assumed.
    const QRect area = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->availableGeometry()
                                                        : QRect(0, 0, 1024, 768);
    x = area.x() + (area.width() - g.clientWidth - 2 * kFrame) / 2;
    y = area.y() + (area.height() - g.clientHeight - 2 * kFrame) / 2;
    PositionOverride& next = NextPosition();
    if (next.x != -1)
        x = next.x;
    if (next.y != -1)
        y = next.y;
    // The override is used by this box only; the next box is centred again unless MsgBoxSetPos is
    // called again.
    next = PositionOverride{};
    // A developer sees the box that asks to store a new entry off the middle.
    if (Utils::IsDeveloperMode() && text.find("Do you want to store the new Entry in") != std::string::npos) {
        x += 150;
        y += 150;
    }
    move(x, y);

    const auto specs = msgbox::ButtonsOfSet(flags & kMsgBoxSetMask, g.clientWidth);
    for (size_t i = 0; i < specs.size(); ++i) {
        m_captions[i] = SUB::Item(captions, specs[i].captionItem, "");
        auto* button = new QPushButton(Decode(m_captions[i]), this);
        // Object names ButtonA, ButtonB and ButtonC follow the slot.
        button->setObjectName(QStringLiteral("Button%1").arg(QChar('A' + int(i))));
        button->setFont(m_font);
        button->setAutoDefault(false);
        // Each button is 70×23, 29 pixels above the bottom, inside the 35-pixel strip paintEvent
        // draws.
        button->setGeometry(specs[i].x, g.clientHeight - 29, 70, 23);
        button->installEventFilter(this);
        const int slot = int(i);
        QObject::connect(button, &QPushButton::clicked, this, [this, slot] { Choose(slot); });
        m_buttons[i] = button;
        m_ids[i] = specs[i].id;
    }
    // The default button index sits from bit 8 of the flags; FocusSlot wraps it, so 3 with two
    // buttons focuses slot 1.
    FocusButton(int((flags & kMsgBoxDefMask) >> 8));
}

int TMsgBoxWindow::Run()
{
    show();
    activateWindow();
    // Focus is set again now that the window is shown and active.
    FocusButton(m_focus);
    if (m_timeout > 0) {
        m_timer.setSingleShot(true);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
            // On timeout the first button's id is the result; with no buttons it stays 0.
            m_result = m_buttons[0] ? m_ids[0] : 0;
            Finish();
        });
        m_timer.start(m_timeout);
    }
    // When the box was finished during show, the loop is not started, since its exit call was
    // already made and the loop would never be told to end.
    if (!m_closing)
        m_loop.exec();
    return m_result;
}

void TMsgBoxWindow::FocusButton(int i)
{
    // The count comes from the highest filled slot; with no buttons slot 0 is empty and nothing
    // happens.
    const int n = m_buttons[2] ? 3 : m_buttons[1] ? 2 : 1;
    const int j = msgbox::FocusSlot(i, n);
    if (j < 0 || !m_buttons[size_t(j)])
        return;
    m_focus = j;
    // Only the focused button stays the default one.
    for (auto* b : m_buttons)
        if (b)
            b->setDefault(false);
    m_buttons[size_t(j)]->setDefault(true);
    m_buttons[size_t(j)]->setFocus(Qt::OtherFocusReason);
}

void TMsgBoxWindow::Choose(int slot)
{
    // Ignored once the box is finishing, and for a slot outside 0..2 or without a button.
    if (m_closing || slot < 0 || slot > 2 || !m_buttons[size_t(slot)])
        return;
    m_result = m_ids[size_t(slot)];
    Finish();
}

void TMsgBoxWindow::Finish()
{
    if (m_closing)
        return;
    m_closing = true;
    // The timer is stopped so it cannot overwrite the result after a choice.
    m_timer.stop();
    // The window disabled by MsgBoxExecute is enabled again before the box hides, so it can take
    // the focus back.
    if (m_previous) {
        m_previous->setEnabled(true);
        m_previous->activateWindow();
        m_previous->setFocus(Qt::OtherFocusReason);
    }
    hide();
    // Ending the loop makes Run return m_result.
    m_loop.exit(0);
}

bool TMsgBoxWindow::FilterKey(QKeyEvent* key)
{
    const int n = m_buttons[2] ? 3 : m_buttons[1] ? 2 : m_buttons[0] ? 1 : 0;
    // With no buttons only Escape acts, and Tab keys are swallowed.
    if (n == 0) {
        if (key->key() == Qt::Key_Escape)
            Finish();
        return key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab;
    }
    switch (key->key()) {
    case Qt::Key_Left:
    case Qt::Key_Up:
        FocusButton(FocusedIndex() - 1);
        return true;
    // Tab and Backtab both move forward; the arrow keys wrap around through FocusSlot.
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Right:
    case Qt::Key_Down:
        FocusButton(FocusedIndex() + 1);
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (FocusedIndex() >= 0) {
            Choose(FocusedIndex());
            return true;
        }
        return false;
    case Qt::Key_Escape:
        Finish();  // closed without a choice: the result stays 0
        return true;
    default:
        break;
    }
    // A letter without Alt chooses by mnemonic: with "&Yes" and "&No", pressing N chooses the
    // second button.
    const bool alt = key->modifiers() & Qt::AltModifier;
    if (!alt && key->key() >= Qt::Key_A && key->key() <= Qt::Key_Z) {
        const char letter = char('A' + (key->key() - Qt::Key_A));
        int chosen = -1;
        for (int i = 0; i < 3; ++i)
            if (m_buttons[size_t(i)] && AsciiUpper(msgbox::Mnemonic(m_captions[size_t(i)])) == letter)
                chosen = i;  // the last match wins
        if (chosen >= 0) {
            Choose(chosen);
            return true;
        }
    }
    // A typed character: the first button whose caption's second character it is.
    const QByteArray typed = key->text().toUtf8();
    if (typed.size() == 1) {
        const char c = typed[0];
        for (int i = 0; i < 3; ++i) {
            const std::string& cap = m_captions[size_t(i)];
            // The typed character is compared as typed and in upper case, so 'k' chooses a button
            // captioned "OK". Returning false lets unmatched keys go on to normal handling.
            if (m_buttons[size_t(i)] && cap.size() >= 2 && (cap[1] == c || cap[1] == AsciiUpper(c))) {
                Choose(i);
                return true;
            }
        }
    }
    return false;
}

bool TMsgBoxWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress)
        return FilterKey(static_cast<QKeyEvent*>(event));
    // A button that gains focus by any means, such as a mouse click, becomes the current slot for
    // arrow keys and Return.
    if (event->type() == QEvent::FocusIn) {
        for (int i = 0; i < 3; ++i)
            if (watched == m_buttons[size_t(i)])
                m_focus = i;
    }
    return QWidget::eventFilter(watched, event);
}

void TMsgBoxWindow::closeEvent(QCloseEvent* event)
{
    // Spontaneous closes come from the window manager's close button or menu.
    if (m_noClose && event->spontaneous() && !m_closing) {
        // Only closes from the window manager are refused; a close requested by the program still
        // finishes the box.
        event->ignore();
        return;
    }
    // The result stays as it was, 0 unless a choice was made.
    Finish();
    event->accept();
}

void TMsgBoxWindow::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const int cw = width(), ch = height();
    const QPalette& pal = palette();
    // Base fills the box, a shadow and a white line divide off the 35-pixel button strip, and the
    // coloured band 54 wide runs down the left to the divider with the icon at (11, 20).
    p.fillRect(rect(), pal.color(QPalette::Base));
    p.setPen(pal.color(QPalette::Shadow));
    p.drawLine(0, ch - 37, cw, ch - 37);
    p.setPen(Qt::white);
    p.drawLine(0, ch - 36, cw, ch - 36);
    p.fillRect(QRect(0, ch - 35, cw, 35), pal.color(QPalette::Button));
    p.fillRect(QRect(0, 0, 54, ch - 37), QColor::fromRgb(kBandColour));
    if (!m_icon.isNull())
        m_icon.paint(&p, QRect(11, 20, 32, 32));
}

}  // namespace

int MsgBoxRun(QWidget* owner, const std::string& text, const std::string& caption,
              const std::string& buttonCaptions, unsigned flags, int timeoutMs, QWidget* previous)
{
    TMsgBoxWindow box(owner, flags, timeoutMs, previous);
    // Build gets the flags without kMsgBoxNoClose, which only the constructor acts on.
    box.Build(text, caption, buttonCaptions, flags & ~kMsgBoxNoClose);
    return box.Run();
}

int MsgBoxExecute(QWidget* owner, const std::string& text, const std::string& caption,
                  const std::string& buttonCaptions, unsigned flags, int timeoutMs)
{
    // The active window stays disabled while the box is open; Finish enables it again.
    QWidget* previous = QApplication::activeWindow();
    if (previous)
        previous->setEnabled(false);
    return MsgBoxRun(owner, text, caption, buttonCaptions, flags, timeoutMs, previous);
}

void MsgBoxSetFont(const std::string& faceName, int pointSize, int charset)
{
    FontSettings& fs = Font();
    fs.face = faceName;
    fs.charset = charset;
    // A point size of 0 keeps the current size; the face and charset are always replaced.
    if (pointSize != 0)
        fs.pointSize = pointSize;
}

// Pass -1 for an axis to leave that axis centred.
void MsgBoxSetPos(int x, int y) { NextPosition() = PositionOverride{x, y}; }
