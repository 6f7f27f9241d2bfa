#include "OutputPane.h"

#include <QMouseEvent>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>

namespace {
const QRegularExpression& LinkPattern() {
    // The addresses OpenUrl opens; punctuation that ends a sentence is not part of them.
    static const QRegularExpression pattern(
        QStringLiteral(R"((?:http|ftp)://[^\s<>"`]*[^\s<>"`.,;:!?)\]}'])"),
        // Every space ends an address, the no-break space of 8-bit text among them.
        QRegularExpression::UseUnicodePropertiesOption);
    return pattern;
}
}  // namespace

OutputPane::OutputPane(QWidget* parent) : SkinnedTextPane(parent) {
    setReadOnly(true);
    setUndoRedoEnabled(false);  // the undo stack would keep every line ever shown
    setMaximumBlockCount(kScrollbackLines);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // The skin has no scroll bar beside the pane; the wheel and the keyboard still scroll it.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setMouseTracking(true);
}

void OutputPane::AppendOutput(const QString& text, const QColor& colour) {
    if (text.isEmpty()) return;
    QString lines = text;
    // A "\r\n" can arrive split over two appends (debug echoes show chunks as they were read):
    // the "\r" already ended the line, so the "\n" that follows it ends nothing more.
    if (endedWithCarriageReturn_ && lines.startsWith(u'\n')) lines.remove(0, 1);
    endedWithCarriageReturn_ = lines.endsWith(u'\r');
    lines.replace(QLatin1StringView("\r\n"), QLatin1StringView("\n"));
    lines.replace(u'\r', u'\n');
    // The text document takes these two non-characters for frame marks (line breaks); server
    // text that holds them shows the replacement character instead.
    lines.replace(QChar(0xFDD0), QChar::ReplacementCharacter)
        .replace(QChar(0xFDD1), QChar::ReplacementCharacter);

    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    QTextCharFormat plain;
    if (colour.isValid()) plain.setForeground(colour);
    qsizetype done = 0;
    for (auto match = LinkPattern().globalMatch(lines); match.hasNext();) {
        const QRegularExpressionMatch link = match.next();
        if (link.capturedStart() > done)
            cursor.insertText(lines.mid(done, link.capturedStart() - done), plain);
        QTextCharFormat anchor = plain;
        anchor.setAnchor(true);
        anchor.setAnchorHref(link.captured());
        anchor.setFontUnderline(true);
        cursor.insertText(link.captured(), anchor);
        done = link.capturedEnd();
    }
    if (done < lines.size()) cursor.insertText(lines.mid(done), plain);

    QScrollBar* bar = verticalScrollBar();
    bar->setValue(bar->maximum());
}

QString OutputPane::LinkAt(QPoint viewportPosition) const { return anchorAt(viewportPosition); }

void OutputPane::mousePressEvent(QMouseEvent* event) {
    pressedLink_ = event->button() == Qt::LeftButton ? LinkAt(event->position().toPoint()) : QString();
    SkinnedTextPane::mousePressEvent(event);
}

void OutputPane::mouseMoveEvent(QMouseEvent* event) {
    const bool overLink = !LinkAt(event->position().toPoint()).isEmpty();
    viewport()->setCursor(overLink ? Qt::PointingHandCursor : Qt::IBeamCursor);
    SkinnedTextPane::mouseMoveEvent(event);
}

void OutputPane::mouseReleaseEvent(QMouseEvent* event) {
    SkinnedTextPane::mouseReleaseEvent(event);
    const QString link = event->button() == Qt::LeftButton ? LinkAt(event->position().toPoint()) : QString();
    const bool selecting = textCursor().hasSelection();
    if (!link.isEmpty() && link == pressedLink_ && !selecting) emit linkActivated(link);
    pressedLink_.clear();
}
