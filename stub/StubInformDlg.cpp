/*
 * Runs an inform window whose caller waits on a local event loop. ShowInformWindow either opens
 * the address directly or passes the texts to CreateInformWindow. CreateInformWindow decodes the
 * texts, sizes and centres a TInformWindow, and blocks until the window reports Closed.
 * TInformLayout holds only geometry: the window applies it on construction and on every resize,
 * and paintEvent draws the button's band from the same numbers. Every address goes through
 * CheckedInformAddress before it is opened, whether from the button or from the no-body path.
 */
#include "StubInformDlg.h"

#include "StubAU.h"
#include "platform/ErrorReport.h"
#include "platform/Text.h"
#include "stub/utils/KDebug.h"
#include "stub/utils/KMsgBox.h"
#include "stub/utils/UtilsPaths.h"
#include "stub/utils/UtilsText.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QUrl>

#include <algorithm>
#include <cstdint>
#include <memory>

namespace StubInformDlg {

namespace {

constexpr int kSwShow = 5;

std::function<void(TInformWindow*)>& Hook()
{
    // A function-local static, so the hook is built on first use, whichever of SetInformWindowHook
    // or CreateInformWindow calls first.
    static std::function<void(TInformWindow*)> hook;
    return hook;
}

}  // namespace

// ---- layout ----

TInformRect TInformLayout::TextRect(int width, int height) const
{
    // The text keeps the full height without a button. With one, it stops at the band: width 400
    // and height 300 give {3, 0, 397, 257}.
    return {kTextLeft, 0, width - kTextLeft, m_withButton ? height - kBandHeight : height};
}

TInformRect TInformLayout::ButtonRect(int width, int height) const
{
    // Centred horizontally and 10 pixels below the band's top line: width 400 and height 300 give
    // {120, 267, 160, 25}.
    return {(width - kButtonWidth) / 2, height - kBandHeight + kButtonBelowBandTop, kButtonWidth, kButtonHeight};
}

std::pair<int, int> TInformLayout::CentredOnScreen(int screenWidth, int screenHeight, int width, int height)
{
    // In 64 bits: the sizes come from the update information and may be anything. The halves fit.
    return {int((int64_t(screenWidth) - width) / 2), int((int64_t(screenHeight) - height) / 2)};
}

std::string TInformLayout::TextFontFace(const std::string& face)
{
    // Only an empty face or exactly "Tahoma" is replaced. The comparison is case-sensitive, so
    // "tahoma" stays as given.
    return face.empty() || face == "Tahoma" ? std::string("Verdana") : face;
}

// ---- addresses ----

std::optional<std::string> CheckedInformAddress(const std::string& address)
{
    const std::string trimmed = platform::text::Trim(address);
    if (trimmed.empty())
        return std::nullopt;
    const QUrl url = QUrl::fromUserInput(QString::fromUtf8(trimmed.data(), qsizetype(trimmed.size())));
    const QString scheme = url.scheme().toLower();
    // A file path or a "mailto:" address fails here, because it has no host or has another scheme.
    if (!url.isValid() || url.host().isEmpty() || (scheme != "http" && scheme != "https"))
        return std::nullopt;
    // The fully encoded form is what gets opened, not the caller's text.
    return url.toString(QUrl::FullyEncoded).toStdString();
}

bool OpenInformAddress(const std::string& address)
{
    const auto checked = CheckedInformAddress(address);
    if (!checked) {
        // The address is logged only through RedactLocation, never as given.
        KDebug::DebugWriteLn(" InformWindow: address not opened (not http or https): "
                             + StubAU::RedactLocation(address));
        return false;
    }
    // Returns the shell opener's result. The caller of the button path ignores it.
    return Utils::ShellExecuteFile(*checked, "", kSwShow);
}

// ---- window ----

TInformWindow::TInformWindow(const QString& caption, const QString& buttonText, const QString& body,
                             const std::string& address, const std::string& face, int pointSize)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                           | Qt::WindowCloseButtonHint)
    , m_layout(!address.empty())
    , m_address(address)
{
    // The order of the steps below matters: m_layout is already set from the address, so
    // WithButton decides whether a button exists.
    setObjectName(QStringLiteral("KRichEditBox"));
    setWindowTitle(caption);

    m_text = new QPlainTextEdit(this);
    m_text->setReadOnly(true);
    m_text->setFrameShape(QFrame::NoFrame);
    m_text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QFont textFont(QString::fromStdString(TInformLayout::TextFontFace(face)));
    textFont.setPixelSize(TInformLayout::kTextPixelSize);
    m_text->setFont(textFont);
    QString plain = body;
    // CRLF pairs are reduced to LF before display. Lone CRs are left as they are.
    plain.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    m_text->setPlainText(plain);  // shown as it stands: no markup is ever interpreted

    if (m_layout.WithButton()) {
        m_button = new QPushButton(buttonText, this);
        // The button uses the face exactly as given, not the TextFontFace substitution. Its pixel
        // size is kept at 1 or more, even for a zero or negative point size.
        QFont buttonFont(QString::fromStdString(face));
        buttonFont.setPixelSize(std::max(1, Utils::PointsToPixels(pointSize)));
        m_button->setFont(buttonFont);
        m_button->setDefault(true);
        m_button->setFocus();
        // The click goes through platform::Guarded, so whatever that wrapper does with failures
        // applies to ButtonClicked.
        connect(m_button, &QPushButton::clicked, this,
                [this] { platform::Guarded(this, [this] { ButtonClicked(); }); });
    }
    // The geometry is placed once here with the initial size and again on every resize.
    PlaceControls();
}

void TInformWindow::PlaceControls()
{
    const int w = width(), h = height();
    const TInformRect t = m_layout.TextRect(w, h);
    m_text->setGeometry(t.x, t.y, t.width, t.height);
    if (m_button) {
        const TInformRect b = m_layout.ButtonRect(w, h);
        m_button->setGeometry(b.x, b.y, b.width, b.height);
    }
}

void TInformWindow::ButtonClicked()
{
    OpenInformAddress(m_address);
    // The address is opened before closing. Closing emits Closed, which ends CreateInformWindow's
    // loop.
    close();
}

void TInformWindow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Base));
    if (m_layout.WithButton()) {
        // Draws the band: one Shadow-coloured line at height - 43, then Button colour to the
        // bottom. Without a button the whole area is Base colour.
        const int top = m_layout.BandTop(height());
        painter.fillRect(0, top, width(), 1, palette().color(QPalette::Shadow));
        painter.fillRect(0, top + 1, width(), height() - top - 1, palette().color(QPalette::Button));
    }
}

void TInformWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    PlaceControls();
}

void TInformWindow::closeEvent(QCloseEvent* event)
{
    event->accept();
    // m_closed makes Closed fire at most once, even if close is requested again.
    if (!m_closed) {
        m_closed = true;
        emit Closed();
    }
}

void SetInformWindowHook(std::function<void(TInformWindow* window)> hook) { Hook() = std::move(hook); }

void CreateInformWindow(QWidget* /*owner*/, const std::string& caption, const std::string& buttonText,
                        const std::string& body, const std::string& address, int width, int height,
                        const std::string& face, int pointSize, int charset)
{
    auto window = std::make_unique<TInformWindow>(msgbox::DecodeText(caption, charset),
                                                  msgbox::DecodeText(buttonText, charset),
                                                  msgbox::DecodeText(body, charset), address, face, pointSize);
    // The sizes come from the update information: a window is at least one pixel and at most the
    // screen it is centred on (a huge one would need a backing store of its size).
    QScreen* screen = QGuiApplication::primaryScreen();
    // Without a primary screen the rectangle is empty: the sizes are then only kept at 1 or more,
    // and the window is not moved.
    const QRect s = screen ? screen->geometry() : QRect();
    // For example, on a 1920x1080 screen a width of 5000 becomes 1920 and a height of -3 becomes
    // 1.
    width = std::max(1, s.isEmpty() ? width : std::min(width, s.width()));
    height = std::max(1, s.isEmpty() ? height : std::min(height, s.height()));
    window->resize(width, height);
    if (screen) {
        const auto [left, top] = TInformLayout::CentredOnScreen(s.width(), s.height(), width, height);
        // The offset is added to the screen's origin so that centring also holds on a screen not
        // at (0, 0).
        window->move(s.x() + left, s.y() + top);
    }
    QEventLoop loop;
    // Connected before show, so a close during the hook is not missed.
    QObject::connect(window.get(), &TInformWindow::Closed, &loop, &QEventLoop::quit);
    window->show();
    if (Hook())
        Hook()(window.get());
    // The hook may already have closed the window, and Closed is then emitted only once. Entering
    // exec after that would never return.
    if (!window->IsClosed())
        loop.exec();
}

bool ShowInformWindow(QWidget* owner, const std::string& caption, const std::string& buttonText,
                      const std::string& body, const std::string& address, int width, int height,
                      const std::string& face, int pointSize, int charset)
{
    const std::string trimmed = platform::text::Trim(address);
    // An address that is only whitespace counts as empty, and the trimmed form is what reaches the
    // window. Such an address therefore gives no button.
    if (body.empty() && !trimmed.empty()) {
        OpenInformAddress(trimmed);
        return true;
    }
    if (body.empty())
        return false;
    CreateInformWindow(owner, caption, buttonText, body, trimmed, width, height, face, pointSize, charset);
    return true;
}

}  // namespace StubInformDlg
