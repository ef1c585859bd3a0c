#pragma once
// The terminal pane: a display-only scrolling view of the received lines. It keeps the
// newest 60 lines, shows them in a fixed-pitch font with both scroll bars, strips
// control and escape sequences, and never answers anything back to the device.
// Lines are collected and shown at most once per display frame, so a fast line stays cheap.
#include <QPlainTextEdit>

#include <string>
#include <string_view>

namespace app {

// Turns received bytes into display text: LF ends a line, CR is dropped, a tab becomes
// blanks to the next multiple of 8, a backspace removes the character before it,
// escape sequences (ESC [ ... final, ESC ] ... BEL or ESC \, ESC and one byte) and other
// control bytes vanish; bytes 0x80..0xFF are shown as Latin-1. The state carries an
// unfinished escape sequence over to the next call.
class TTerminalFilter {
public:
    QString Filter(std::string_view bytes);

private:
    enum class State { Text, Esc, Csi, Osc, OscEsc };
    State m_state = State::Text;
    int m_column = 0;
};

class TComTerminal : public QPlainTextEdit {
public:
    static constexpr int kRows = 60;
    static constexpr int kFrameMs = 40;

    explicit TComTerminal(QWidget* parent = nullptr);
    void AppendBytes(std::string_view bytes);
    // Shows what is waiting now (normally done once per display frame).
    void Flush();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    TTerminalFilter m_filter;
    QString m_pending;
    bool m_flushQueued = false;
};

}  // namespace app
