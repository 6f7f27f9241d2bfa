#pragma once

#include <QPixmap>
#include <QPointer>
#include <QWidget>
#include <array>

// The narrow bitmap scroll bar that stands beside a lobby list and drives it. It is drawn from
// seven bitmaps named by a prefix and a suffix: "TI"/"TA" the top arrow (normal/pressed),
// "BI"/"BA" the bottom arrow, "DI"/"DA" the thumb (normal/held), "BK" the track, repeated
// downwards. Arrow and track presses and thumb drags become scroll commands (scrollCommand) to
// the list that attached the bar, which in turn places the thumb. The bar knows the list only
// as the receiver of its commands.
class ListScrollBar : public QWidget {
    Q_OBJECT

public:
    enum class Part { Track, Thumb, ThumbHeld, Bottom, BottomPressed, Top, TopPressed };
    // The kinds of scrollCommand.
    enum ScrollKind {
        ScrollGoTo = 0,
        ScrollLineDown = 1,
        ScrollPageDown = 2,
        ScrollLineUp = 4,
        ScrollPageUp = 8
    };

    explicit ListScrollBar(QWidget* parent = nullptr);

    // Loads the seven bitmaps (prefix + "BA", "BI", "TA", "TI", "DA", "DI", "BK", stopping at
    // the first missing one) and marks the bar as made, 19 pixels wide. True only when all
    // seven were found; without some the bar still works and skips what it cannot draw.
    bool Create(const QString& prefix);
    bool IsCreated() const { return created_; }

    // thumbOffset = travel x percent / 100, truncated; then redraw.
    void SetThumbPercent(float percent);

    // All rows of the list fit: set by the list on every scroll command.
    bool noScroll() const { return noScroll_; }
    void SetNoScroll(bool noScroll) { noScroll_ = noScroll; }

    // Geometry in the bar's pixels, y downwards: the top arrow ends at TopArrowHeight, the
    // bottom arrow starts at BottomArrowTop, the thumb's top is at ThumbTop and moves over
    // Travel pixels.
    int TopArrowHeight() const { return topArrowHeight_; }
    int BottomArrowTop() const { return bottomArrowTop_; }
    int thumbOffset() const { return thumbOffset_; }
    int ThumbTop() const { return topArrowHeight_ + thumbOffset_; }
    int Travel() const;
    bool dragging() const { return dragging_; }
    // The part drawn where the arrows and thumb are now (pressed or not).
    Part TopFace() const { return pressed_ == Held::Top ? Part::TopPressed : Part::Top; }
    Part BottomFace() const { return pressed_ == Held::Bottom ? Part::BottomPressed : Part::Bottom; }
    Part ThumbFace() const { return dragging_ ? Part::ThumbHeld : Part::Thumb; }

    // The list the bar drives: the one whose AttachScrollBar took it last, or null. Setting it
    // (the list does) cuts the bar from every earlier receiver of its commands.
    QWidget* List() const { return list_; }
    void SetList(QWidget* list);

    QSize sizeHint() const override;

signals:
    // Go to a thumb position in percent (ScrollGoTo; position unused otherwise), or one line or
    // one page down or up.
    void scrollCommand(int position, int kind);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    enum class Held { None, Top, Bottom };

    const QPixmap& Bitmap(Part part) const { return bitmaps_[static_cast<size_t>(part)]; }
    int Height(Part part) const;
    void UpdateGeometry();
    void Press(QPoint at);

    bool noScroll_ = true;
    int grabOffset_ = 0;
    QPointer<QWidget> list_;
    bool dragging_ = false;
    int bottomArrowTop_ = 0;
    int topArrowHeight_ = 0;
    int thumbOffset_ = 0;
    bool created_ = false;
    std::array<QPixmap, 7> bitmaps_;
    Held pressed_ = Held::None;
    bool captured_ = false;  // an arrow or the thumb holds the pointer
};
