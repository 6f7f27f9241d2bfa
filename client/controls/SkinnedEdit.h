#pragma once

#include <QColor>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>

// Whether a key press would type a character (as opposed to moving, selecting or copying).
bool TypesCharacter(const QKeyEvent& event);
inline bool IsEnter(const QKeyEvent& event) {
    return event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter;
}

// The typing rules the skinned edits share: with ignore typing set, typed characters are
// dropped and Enter goes on to the window (its OK); Enter repaints the whole control before
// its own handling.
template <class Edit>
class SkinnedTyping : public Edit {
public:
    using Edit::Edit;

    void SetIgnoreTyping(bool ignore) { ignoreTyping_ = ignore; }
    bool IgnoreTyping() const { return ignoreTyping_; }

    // Repaints the whole control, background first, at once.
    virtual void RepaintBackground() = 0;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (ignoreTyping_ && IsEnter(*event)) return event->ignore();  // the window's own Enter
        if (ignoreTyping_ && TypesCharacter(*event)) return event->accept();
        Edit::keyPressEvent(event);
    }
    void keyReleaseEvent(QKeyEvent* event) override {
        if (IsEnter(*event)) RepaintBackground();
        Edit::keyReleaseEvent(event);
    }
    void inputMethodEvent(QInputMethodEvent* event) override {
        if (ignoreTyping_) return event->accept();
        Edit::inputMethodEvent(event);
    }

private:
    bool ignoreTyping_ = false;
};

// A single-line edit in the skin's fixed colours, light blue on black. Every change of its text
// (typed or set by the program) plays the soft focus click, unless another sound still plays,
// and repaints the field. The font is the window's.
class SkinnedEdit : public SkinnedTyping<QLineEdit> {
    Q_OBJECT

public:
    explicit SkinnedEdit(QWidget* parent = nullptr);

    static QColor BackgroundColour() { return QColor(0, 0, 0); }
    static QColor TextColour() { return QColor(90, 195, 255); }

    void RepaintBackground() override;
};

// The multi-line output panes in the same colours; like the single-line edit they click softly
// when their text changes. AppendText adds at the end in constant time and keeps the end in
// view.
class SkinnedTextPane : public SkinnedTyping<QPlainTextEdit> {
    Q_OBJECT

public:
    explicit SkinnedTextPane(QWidget* parent = nullptr);

    // Appends the text after the last character ("\r\n" and "\r" become line breaks) and
    // scrolls so that the last line is visible. With a maximum block count set, the oldest
    // lines go first.
    void AppendText(const QString& text);

    void RepaintBackground() override;
};
