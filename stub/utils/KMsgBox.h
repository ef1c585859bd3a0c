#pragma once
// The stub's own modal message box: formatted text (bold runs, new lines, tabs) in the
// font and character set the package asks for, one to three buttons of the standard sets,
// right-to-left reading, and a time-out. Every box keeps its own state, so a box opened
// while another is up (from a timer, say) leaves the first one's result alone.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

class QString;
class QWidget;

// Flag bits read by the box.
constexpr unsigned kMsgBoxSetMask = 0x0F;
constexpr unsigned kMsgBoxIconMask = 0xF0;
constexpr unsigned kMsgBoxDefMask = 0xF00;
constexpr unsigned kMsgBoxRight = 0x80000;
constexpr unsigned kMsgBoxRtlReading = 0x100000;
constexpr unsigned kMsgBoxNoClose = 0x10000000;

// Button results.
enum : int { IDOK = 1, IDCANCEL = 2, IDABORT = 3, IDRETRY = 4, IDIGNORE = 5, IDYES = 6, IDNO = 7 };

// Remembers and disables the active window, runs the box, and gives the chosen button's ID
// (the ID of the leftmost button on time-out; 0 when closed without a choice).
// `buttonCaptions` is a delimited list of seven items: OK, Cancel, Yes, No, Abort, Retry, Ignore.
int MsgBoxExecute(QWidget* owner, const std::string& text, const std::string& caption,
                  const std::string& buttonCaptions, unsigned flags, int timeoutMs);
// Builds, shows and runs one box until it closes; `previous` is re-enabled and activated then.
int MsgBoxRun(QWidget* owner, const std::string& text, const std::string& caption,
              const std::string& buttonCaptions, unsigned flags, int timeoutMs, QWidget* previous = nullptr);
// Font of later boxes: face and character set always, the point size only when not 0.
void MsgBoxSetFont(const std::string& faceName, int pointSize, int charset);
// Position of the next box only (-1 = centred).
void MsgBoxSetPos(int x, int y);

// The parts of the box that do not need a window, open for tests.
namespace msgbox {

// The code page of a font character set (204 gives "CP1251"); null for the default ones.
const char* CodePageOfCharset(int charset);
// Text bytes as shown: in the character set's code page, else UTF-8 (or the Western code
// page when the bytes are no UTF-8).
QString DecodeText(const std::string& bytes, int charset);

struct BoldRun {
    int start = 0;  // zero-based, CR LF counting as two characters
    int end = 0;
    bool operator==(const BoldRun&) const = default;
};
struct Markup {
    std::string text;  // escapes expanded, tags removed; line breaks as CR LF
    std::vector<BoldRun> runs;
};
Markup ParseMarkup(const std::string& text);

// Width and height of the text: line height per line, lines wider than 600 pixels
// counted as several, the width capped at 600. `lineWidth` measures one line.
template <class LineWidth>
std::pair<int, int> MeasureText(const std::string& text, int lineHeight, LineWidth lineWidth);

struct BoxGeometry {
    int clientWidth = 0, clientHeight = 0;
    int textX = 0, textY = 0, textWidth = 0, textHeight = 0;
};
// The box's client size and the text control's place in it, from the control's size.
BoxGeometry LayoutBox(int textWidth, int textHeight);

struct ButtonSpec {
    int captionItem = 0;  // item of the caption list
    int id = 0;           // result
    int x = 0;            // left edge in the client area
};
std::vector<ButtonSpec> ButtonsOfSet(unsigned set, int clientWidth);
// Slot that focus index i selects among n buttons (negative i counts from the right).
int FocusSlot(int i, int n);
// The letter that chooses a button: after the first "&", else the first character.
char Mnemonic(const std::string& caption);

}  // namespace msgbox

template <class LineWidth>
std::pair<int, int> msgbox::MeasureText(const std::string& text, int lineHeight, LineWidth lineWidth)
{
    const std::string measured = text.empty() ? std::string(" ") : text;
    int width = 0, height = 0;
    size_t pos = 0;
    for (;;) {
        const size_t br = measured.find("\r\n", pos);
        const std::string line = measured.substr(pos, br == std::string::npos ? std::string::npos : br - pos);
        const bool more = br != std::string::npos && br + 2 < measured.size();
        if (!line.empty() || more) {
            const int w = lineWidth(line);
            width = std::max(width, w + 10);
            height += (w / 600 + 1) * lineHeight;
        }
        if (br == std::string::npos)
            break;
        pos = br + 2;
    }
    return {std::min(600, width), height};
}
