#pragma once

#include <QColor>
#include <QPalette>
#include <QWidget>

// The skin's colours beyond each control's own two: a chat line that names the player, and a
// player the player ignores, in the lists.
inline QColor SkinMentionColour() { return QColor(0xff, 0xb3, 0x2e); }
inline QColor SkinDimmedTextColour() { return QColor(0x4c, 0x5a, 0x44); }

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
