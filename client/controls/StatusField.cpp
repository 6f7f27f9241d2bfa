#include "StatusField.h"

StatusField::StatusField(QWidget* parent) : SkinnedEdit(parent) {
    setAlignment(Qt::AlignCenter);
    setReadOnly(true);
    setFocusPolicy(Qt::NoFocus);
    setEnabled(false);
}

void StatusField::SetStatusText(const QString& text) {
    RepaintBackground();
    setText(text);
}
