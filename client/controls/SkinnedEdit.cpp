#include "SkinnedEdit.h"

#include <QScrollBar>
#include <QTextCursor>

#include "SkinPalette.h"
#include "SoundPlayer.h"

bool TypesCharacter(const QKeyEvent& event) {
    if (event.text().isEmpty()) return false;
    // Ctrl+C and the other editing shortcuts carry control characters but type nothing.
    return !(event.modifiers() & (Qt::ControlModifier | Qt::MetaModifier));
}

SkinnedEdit::SkinnedEdit(QWidget* parent) : SkinnedTyping<QLineEdit>(parent) {
    ApplySkinPalette(this, BackgroundColour(), TextColour());
    setFrame(false);
    // Every change of the text, the user's or the program's, clicks softly (unless another sound
    // still plays) and repaints the field.
    connect(this, &QLineEdit::textChanged, this, [this] {
        SoundPlayer::Instance().PlayIfIdle("WAVE_FOCUSBUTTON");
        RepaintBackground();
    });
}

void SkinnedEdit::RepaintBackground() { repaint(); }

SkinnedTextPane::SkinnedTextPane(QWidget* parent) : SkinnedTyping<QPlainTextEdit>(parent) {
    ApplySkinPalette(this, SkinnedEdit::BackgroundColour(), SkinnedEdit::TextColour());
    ApplySkinPalette(viewport(), SkinnedEdit::BackgroundColour(), SkinnedEdit::TextColour());
    setFrameShape(QFrame::NoFrame);
    connect(this, &QPlainTextEdit::textChanged, this,
            [] { SoundPlayer::Instance().PlayIfIdle("WAVE_FOCUSBUTTON"); });
}

void SkinnedTextPane::AppendText(const QString& text) {
    QString lines = text;
    lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    lines.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QTextCursor end(document());
    end.movePosition(QTextCursor::End);
    end.insertText(lines);
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void SkinnedTextPane::RepaintBackground() { viewport()->repaint(); }
