#pragma once
// A read-out in seven-segment LED digits: every digit cell shows its lit segments in
// one colour and the unlit ones in another, a decimal point (full stop or comma) lights
// the point of the cell before it, and an empty text leaves every cell unlit. The cells
// keep their size (18 high, 11 wide) and shrink only when the text would not fit, so a
// long text never grows the layout.
#include <QColor>
#include <QString>
#include <QWidget>

namespace app {

class LedLabel : public QWidget {
public:
    explicit LedLabel(QWidget* parent = nullptr);

    void setText(const QString& text);  // repaints only when the text changes
    QString text() const { return m_text; }

    void setColours(const QColor& lit, const QColor& unlit, const QColor& background = Qt::black);
    QColor litColour() const { return m_lit; }
    QColor unlitColour() const { return m_unlit; }
    void setCells(int cells);
    void setCellSize(int height, int width);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // The segments lit for one character, bit 0..6 = a..g (a top, then clockwise, g middle).
    static unsigned Segments(QChar c);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
    QColor m_lit{0, 255, 0};
    QColor m_unlit{0, 64, 0};
    QColor m_background{Qt::black};
    int m_cells = 7;
    int m_cellHeight = 18;
    int m_cellWidth = 11;
};

}  // namespace app
