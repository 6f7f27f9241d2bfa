#pragma once

#include <QColor>
#include <QString>
#include "SkinnedEdit.h"

// The lobby's output pane: read-only, appended to at the end in constant time, with a bounded
// scrollback (the oldest lines go first). Web and FTP addresses in the text are links; a click
// on one (without dragging a selection) reports it.
class OutputPane : public SkinnedTextPane {
    Q_OBJECT

public:
    static constexpr int kScrollbackLines = 5000;

    explicit OutputPane(QWidget* parent = nullptr);

    // Appends after the last character ("\r\n" and a lone "\r" end a line, also when the two
    // halves of a "\r\n" come in two appends) and scrolls so that the last line is visible.
    // A valid `colour` draws the text in it (links inside stay links).
    void AppendOutput(const QString& text, const QColor& colour = QColor());

    // The address of the link at a point of the viewport, or empty.
    QString LinkAt(QPoint viewportPosition) const;

signals:
    void linkActivated(const QString& url);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QString pressedLink_;
    bool endedWithCarriageReturn_ = false;
};
