#pragma once

#include <QColor>
#include <QPalette>
#include <QWidget>

// Fixed colours for every state of a skinned control: the skin does not follow the desktop's
// theme, and a disabled field keeps its colours.
inline void ApplySkinPalette(QWidget* widget, const QColor& background, const QColor& text) {
    QPalette palette = widget->palette();
    const QColor selection(0x2b, 0x4c, 0x6e);
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::Base, background);
        palette.setColor(group, QPalette::Window, background);
        palette.setColor(group, QPalette::Text, text);
        palette.setColor(group, QPalette::WindowText, text);
        palette.setColor(group, QPalette::ButtonText, text);
        palette.setColor(group, QPalette::PlaceholderText, text.darker(170));
        palette.setColor(group, QPalette::Highlight, selection);
        palette.setColor(group, QPalette::HighlightedText, QColor(0xf2, 0xf6, 0xf8));
    }
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}
