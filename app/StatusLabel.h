#pragma once
// A status-bar label that draws its plain text glyph by glyph (GlyphText.h) instead of
// laying it out for every repaint: the clock changes every second and the log count at
// every display frame. Frame, padding, colours and alignment are the label's own; rich,
// wrapped text, text other than printable Latin-1 (line ends, tabs, other scripts), and
// text the font has no glyph for, are drawn by QLabel.
#include "app/GlyphText.h"

#include <QLabel>

namespace app {

class StatusLabel : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    GlyphFont m_glyphFont;
    QString m_drawn;  // the text m_run holds
    Qt::TextFormat m_format = Qt::AutoText;  // the format m_plain was taken for
    QGlyphRun m_run;
    double m_width = 0;
    bool m_plain = false;  // m_run can stand for the text
};

}  // namespace app
