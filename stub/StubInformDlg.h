#pragma once
// The update agent's inform window: a resizable top-level window showing an inform text as
// plain text (never as markup), with a band at the bottom holding one centred button when an
// address is given. The button opens the address and closes the window; the call returns
// only when the window has been closed. Addresses are opened only as http or https.
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

class QPlainTextEdit;
class QPushButton;

namespace StubInformDlg {

struct TInformRect {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const TInformRect&) const = default;
};

// Where everything goes in a client area of width W and height H. A band of 43 pixels at the
// bottom exists only with a button; the text starts 3 pixels from the left edge.
class TInformLayout {
public:
    static constexpr int kBandHeight = 43;
    static constexpr int kButtonWidth = 160;
    static constexpr int kButtonHeight = 25;
    static constexpr int kButtonBelowBandTop = 10;
    static constexpr int kTextLeft = 3;
    // The text font: this pixel size gives the window's 15-pixel line cell.
    static constexpr int kTextPixelSize = 12;

    explicit TInformLayout(bool withButton) : m_withButton(withButton) {}
    bool WithButton() const { return m_withButton; }
    TInformRect TextRect(int width, int height) const;
    TInformRect ButtonRect(int width, int height) const;
    // The top of the band (its one-pixel line); only meaningful with a button.
    int BandTop(int height) const { return height - kBandHeight; }

    // Top-left corner of a window of this size centred on a screen of that size.
    static std::pair<int, int> CentredOnScreen(int screenWidth, int screenHeight, int width, int height);
    // "Verdana" unless another face than "Tahoma" is given.
    static std::string TextFontFace(const std::string& face);

private:
    bool m_withButton;
};

// The address as it will be opened: trimmed, a bare host taken as http; nothing for an empty
// address and for anything but an http or https address.
std::optional<std::string> CheckedInformAddress(const std::string& address);
// Opens a checked address through the stub's shell opener (Utils::ShellExecuteFile); a refused
// address is written to the debug output and not opened.
bool OpenInformAddress(const std::string& address);

// The window itself. Closing it (close box or button) hides it and emits Closed.
class TInformWindow : public QWidget {
    Q_OBJECT
public:
    TInformWindow(const QString& caption, const QString& buttonText, const QString& body,
                  const std::string& address, const std::string& face, int pointSize);
    QPlainTextEdit* TextControl() const { return m_text; }
    QPushButton* Button() const { return m_button; }  // null without an address
    bool IsClosed() const { return m_closed; }
    const TInformLayout& Layout() const { return m_layout; }

signals:
    void Closed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void PlaceControls();
    void ButtonClicked();

    TInformLayout m_layout;
    std::string m_address;
    QPlainTextEdit* m_text = nullptr;
    QPushButton* m_button = nullptr;
    bool m_closed = false;
};

// Called with each inform window right after it is shown (tests look at it, then close it or
// press its button).
void SetInformWindowHook(std::function<void(TInformWindow* window)> hook);

// Shows the body in an inform window and returns when it is closed (true); opens the address
// directly when there is no body (true); false when both are empty. Texts are bytes in the
// code page of the character set. The window is a top-level window of its own: `owner` does
// not parent it.
bool ShowInformWindow(QWidget* owner, const std::string& caption, const std::string& buttonText,
                      const std::string& body, const std::string& address, int width, int height,
                      const std::string& face, int pointSize, int charset);
void CreateInformWindow(QWidget* owner, const std::string& caption, const std::string& buttonText,
                        const std::string& body, const std::string& address, int width, int height,
                        const std::string& face, int pointSize, int charset);

}  // namespace StubInformDlg
