#pragma once

#include "SkinnedEdit.h"

// One of the lobby window's read-only status fields: centred, disabled (it takes neither focus
// nor clicks), in the skin's fixed colours.
class StatusField : public SkinnedEdit {
    Q_OBJECT

public:
    explicit StatusField(QWidget* parent = nullptr);

    // Repaints the background, then shows the text.
    void SetStatusText(const QString& text);
};
