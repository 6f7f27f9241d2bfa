// Draws Corvelle's skin (window backgrounds, buttons, scroll-bar parts, player-state strip),
// its icon and synthesises its four sounds. Everything is drawn with QPainter from the layout
// the windows use, so the art lines up with the controls pixel for pixel. The outputs are
// committed; ordinary builds never run this (scripts/make-art does).
#include <QDir>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QtEndian>
#include <cmath>
#include <cstdio>
#include <functional>
#include <numbers>
#include <random>
#include <vector>

namespace {

// The palette. The list and edit colours are the ones the controls paint with, so the frames
// drawn here blend into the widgets standing on them.
const QColor kBackTop(0x17, 0x1d, 0x23);
const QColor kBackBottom(0x0b, 0x0e, 0x11);
const QColor kLine(0x2c, 0x36, 0x40);
const QColor kLineBright(0x3d, 0x4a, 0x56);
const QColor kShade(0x05, 0x07, 0x09);
const QColor kListFill(0x26, 0x26, 0x25);
const QColor kEditFill(0, 0, 0);
const QColor kGreen(0x63, 0xad, 0x22);
const QColor kGreenBright(0xa4, 0xe0, 0x62);
const QColor kBlue(90, 195, 255);
const QColor kWarm(0xe3, 0x76, 0x2e);
const QColor kWarmBright(0xff, 0xa8, 0x6e);
const QColor kCaption(0xd2, 0xdb, 0xe2);
const QColor kMuted(0x7d, 0x8b, 0x97);

QFont Font(int pixelSize, QFont::Weight weight, qreal spacing) {
    QFont font("DejaVu Sans");
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    font.setLetterSpacing(QFont::AbsoluteSpacing, spacing);
    font.setHintingPreference(QFont::PreferFullHinting);
    return font;
}

bool Save(const QImage& image, const QString& path) {
    // The strongest compression is also the quickest to decode (fewer bytes through zlib),
    // and every window decodes its bitmaps at start-up.
    if (!image.save(path, "PNG", 0)) {
        std::fprintf(stderr, "make-art: cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

// Paints a bitmap at its size and at twice its size (name@2x.png, for scaled screens), from
// the same drawing in logical pixels.
bool WriteBitmap(const QString& dir, const QString& name, QSize size, QColor ground,
                 const std::function<void(QPainter&)>& paint) {
    bool ok = true;
    for (int scale : {1, 2}) {
        QImage image(size * scale, QImage::Format_ARGB32);
        image.fill(ground);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        p.scale(scale, scale);
        paint(p);
        p.end();
        if (ground.alpha() == 255) image = image.convertToFormat(QImage::Format_RGB32);
        ok &= Save(image, dir + "/" + name + (scale == 2 ? "@2x.png" : ".png"));
    }
    return ok;
}

// --- the emblem: an open ring (the "C") with a light-blue point in its mouth ---------------

void PaintEmblem(QPainter& p, QRectF box) {
    const qreal n = box.width();
    const QPointF centre = box.center();
    QLinearGradient ring(box.topLeft(), box.bottomRight());
    ring.setColorAt(0, kGreenBright);
    ring.setColorAt(1, kGreen.darker(130));
    QPen pen(QBrush(ring), n * 0.13, Qt::SolidLine, Qt::RoundCap);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const qreal r = n * 0.31;
    p.drawArc(QRectF(centre.x() - r, centre.y() - r, 2 * r, 2 * r), 42 * 16, 276 * 16);
    p.setPen(Qt::NoPen);
    p.setBrush(kBlue);
    const qreal dot = n * 0.085;
    p.drawEllipse(QPointF(centre.x() + r * 0.98, centre.y()), dot, dot);
}

// --- window backgrounds ---------------------------------------------------------------------

struct Panel {
    QRect rect;  // the controls' own rectangle (list and scroll bar together for the lists)
    QColor fill;
};

struct Header {
    QRect rect;
    QString text;
};

struct WindowPlan {
    QString title;
    QString subtitle;
    std::vector<Panel> panels;
    std::vector<Header> headers;
};

void PaintBackground(QPainter& p, const WindowPlan& plan) {
    const QRectF all(0, 0, 560, 420);
    QLinearGradient back(0, 0, 0, 420);
    back.setColorAt(0, kBackTop);
    back.setColorAt(1, kBackBottom);
    p.fillRect(all, back);

    // A faint glow behind the title, and a fine dot grid, so the dark is not flat.
    QRadialGradient glow(QPointF(120, 10), 260);
    glow.setColorAt(0, QColor(0x63, 0xad, 0x22, 34));
    glow.setColorAt(1, QColor(0x63, 0xad, 0x22, 0));
    p.fillRect(all, glow);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 9));
    for (int y = 4; y < 420; y += 8)
        for (int x = 4; x < 560; x += 8) p.drawRect(QRectF(x, y, 1, 1));

    // Title band.
    PaintEmblem(p, QRectF(12, 10, 34, 34));
    p.setPen(kCaption);
    p.setFont(Font(20, QFont::Bold, 5));
    p.drawText(QRectF(56, 8, 400, 26), Qt::AlignLeft | Qt::AlignVCenter, plan.title);
    p.setPen(kMuted);
    p.setFont(Font(8, QFont::Normal, 2.6));
    p.drawText(QRectF(57, 33, 400, 12), Qt::AlignLeft | Qt::AlignVCenter, plan.subtitle);
    QLinearGradient rule(250, 0, 552, 0);
    rule.setColorAt(0, QColor(kLineBright.red(), kLineBright.green(), kLineBright.blue(), 0));
    rule.setColorAt(1, kLineBright);
    p.fillRect(QRectF(250, 44, 302, 1), rule);
    p.fillRect(QRectF(520, 43, 32, 3), kGreen);

    // Panels: an inset frame around each control, filled with the control's own colour.
    for (const Panel& panel : plan.panels) {
        const QRectF r = panel.rect;
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(kShade, 1));
        p.drawRect(r.adjusted(-1.5, -1.5, 0.5, 0.5));
        p.setPen(QPen(kLine, 1));
        p.drawRoundedRect(r.adjusted(-2.5, -2.5, 1.5, 1.5), 2.5, 2.5);
        p.setPen(QPen(QColor(255, 255, 255, 14), 1));
        p.drawLine(QPointF(r.left() - 0.5, r.bottom() + 2.5), QPointF(r.right() + 0.5, r.bottom() + 2.5));
        p.fillRect(r, panel.fill);
    }

    for (const Header& header : plan.headers) {
        p.setPen(kGreen);
        p.setFont(Font(9, QFont::Bold, 2.4));
        p.drawText(QRectF(header.rect), Qt::AlignLeft | Qt::AlignVCenter, header.text);
        p.fillRect(QRectF(header.rect.right() - 17, header.rect.center().y(), 18, 1), kLine);
    }

    // The caption-less window's thin border.
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(kLineBright, 1));
    p.drawRect(all.adjusted(0.5, 0.5, -0.5, -0.5));
    p.setPen(QPen(kShade, 1));
    p.drawRect(all.adjusted(1.5, 1.5, -1.5, -1.5));
}

WindowPlan LobbyPlan() {
    WindowPlan plan;
    plan.title = "CORVELLE";
    plan.subtitle = "VANTOR ONLINE LOBBY";
    plan.panels = {
        {QRect(140, 60, 280, 305), kEditFill},  // output pane
        {QRect(140, 370, 415, 20), kEditFill},  // chat input
        {QRect(425, 75, 127, 288), kListFill},  // room list and its scroll bar
        {QRect(5, 75, 127, 197), kListFill},    // player list and its scroll bar
        {QRect(5, 395, 130, 20), kEditFill},    // delay
        {QRect(140, 395, 135, 20), kEditFill},  // server
        {QRect(282, 395, 130, 20), kEditFill},  // player name
        {QRect(420, 396, 130, 20), kEditFill},  // status
    };
    plan.headers = {{QRect(7, 58, 125, 14), "PLAYERS"}, {QRect(427, 58, 125, 14), "ROOMS"}};
    return plan;
}

WindowPlan RoomPlan() {
    WindowPlan plan;
    plan.title = "GAME ROOM";
    plan.subtitle = "CORVELLE  \u00b7  VANTOR";
    plan.panels = {
        {QRect(140, 60, 414, 305), kEditFill},  // output pane
        {QRect(140, 370, 414, 20), kEditFill},  // chat input
        {QRect(5, 78, 130, 230), kListFill},    // player list
        {QRect(5, 395, 270, 20), kEditFill},    // room name
        {QRect(280, 395, 273, 20), kEditFill},  // latency
    };
    plan.headers = {{QRect(7, 60, 128, 14), "PLAYERS"}};
    return plan;
}

bool WriteBackground(const QString& dir, const QString& name, const WindowPlan& plan) {
    return WriteBitmap(dir, name, {560, 420}, kBackBottom, [&](QPainter& p) { PaintBackground(p, plan); });
}

// --- buttons -----------------------------------------------------------------------------

enum class Face { Up, Down, Focus, Disabled };

void PaintButton(QPainter& p, const QString& label, Face face, QColor accent, QColor accentBright) {
    const QRectF plate(0.5, 0.5, 127, 34);
    QLinearGradient fill(0, 0, 0, 35);
    switch (face) {
        case Face::Up:
            fill.setColorAt(0, QColor(0x23, 0x2b, 0x32));
            fill.setColorAt(1, QColor(0x16, 0x1b, 0x20));
            break;
        case Face::Focus:
            fill.setColorAt(0, QColor(0x2a, 0x34, 0x3c));
            fill.setColorAt(1, QColor(0x1a, 0x21, 0x27));
            break;
        case Face::Down:
            fill.setColorAt(0, QColor(0x0f, 0x13, 0x16));
            fill.setColorAt(1, QColor(0x1b, 0x22, 0x28));
            break;
        case Face::Disabled:
            fill.setColorAt(0, QColor(0x15, 0x19, 0x1d));
            fill.setColorAt(1, QColor(0x10, 0x13, 0x16));
            break;
    }
    if (face == Face::Disabled) {
        // Flat and dark, the caption barely readable: nothing to press.
        p.setPen(QPen(kLine, 1));
        p.setBrush(fill);
        p.drawRoundedRect(plate, 4, 4);
        p.setFont(Font(11, QFont::Bold, 2.2));
        p.setPen(QColor(0x4a, 0x52, 0x59));
        p.drawText(QRectF(10, 0, 118, 35), Qt::AlignCenter, label);
        return;
    }
    p.setPen(QPen(face == Face::Up ? kLineBright : accent, 1));
    p.setBrush(fill);
    p.drawRoundedRect(plate, 4, 4);

    if (face == Face::Focus) {
        QColor glow = accent;
        glow.setAlpha(70);
        p.setPen(QPen(glow, 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(plate.adjusted(1, 1, -1, -1), 3, 3);
    }
    if (face != Face::Down) {
        p.setPen(QPen(QColor(255, 255, 255, 22), 1));
        p.drawLine(QPointF(4, 1.5), QPointF(124, 1.5));
    } else {
        p.setPen(QPen(QColor(0, 0, 0, 120), 1));
        p.drawLine(QPointF(4, 1.5), QPointF(124, 1.5));
    }

    // An accent notch on the left: dim at rest, lit when pointed at or pressed.
    QColor notch = face == Face::Up ? accent.darker(160) : accentBright;
    p.fillRect(QRectF(7, 11, 3, 13), notch);

    const int drop = face == Face::Down ? 1 : 0;
    p.setFont(Font(11, QFont::Bold, 2.2));
    p.setPen(QColor(0, 0, 0, 160));
    p.drawText(QRectF(10, 1 + drop, 118, 35), Qt::AlignCenter, label);
    p.setPen(face == Face::Up ? kCaption : accentBright);
    p.drawText(QRectF(10, drop, 118, 35), Qt::AlignCenter, label);
}

bool WriteButtons(const QString& dir) {
    struct Button {
        QString caption;
        QString label;
        QColor accent, accentBright;
        bool canBeDisabled = false;  // LAUNCH, for everyone but the room's host
    };
    const Button buttons[] = {
        {"OPTIONS", "OPTIONS", kGreen, kGreenBright},  {"CREATE", "CREATE", kGreen, kGreenBright},
        {"QUIT", "QUIT", kWarm, kWarmBright},          {"LAUNCH", "LAUNCH", kGreen, kGreenBright, true},
        {"QUITROOM", "QUIT ROOM", kWarm, kWarmBright},
    };
    bool ok = true;
    for (const Button& b : buttons) {
        std::vector<std::pair<Face, QString>> faces = {
            {Face::Up, "U"}, {Face::Down, "D"}, {Face::Focus, "F"}};
        if (b.canBeDisabled) faces.push_back({Face::Disabled, "X"});
        for (const auto& [face, suffix] : faces)
            ok &= WriteBitmap(
                dir, b.caption + suffix, {128, 35}, Qt::transparent,
                [&, face = face](QPainter& p) { PaintButton(p, b.label, face, b.accent, b.accentBright); });
    }
    return ok;
}

// --- scroll-bar parts ----------------------------------------------------------------------

void PaintChevron(QPainter& p, QPointF centre, bool up, QColor colour) {
    QPainterPath path;
    const qreal dy = up ? 2 : -2;
    path.moveTo(centre.x() - 4, centre.y() + dy);
    path.lineTo(centre.x(), centre.y() - dy);
    path.lineTo(centre.x() + 4, centre.y() + dy);
    p.setPen(QPen(colour, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
}

void PaintArrow(QPainter& p, bool up, bool pressed) {
    // The face is 19 x 21 at the top left; the bottom arrow's bitmap is 20 x 22, and its extra
    // column and row match the track.
    p.fillRect(QRectF(0, 0, 20, 22), QColor(0x0b, 0x0e, 0x11));
    QLinearGradient fill(0, 0, 0, 21);
    fill.setColorAt(0, pressed ? QColor(0x2b, 0x35, 0x3d) : QColor(0x21, 0x28, 0x2f));
    fill.setColorAt(1, pressed ? QColor(0x1f, 0x27, 0x2d) : QColor(0x16, 0x1b, 0x20));
    p.setPen(QPen(pressed ? kGreen : kLine, 1));
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(1.5, 1.5, 16, 18), 2.5, 2.5);
    PaintChevron(p, QPointF(9.5, 10.5), up, pressed ? kGreenBright : QColor(0x9a, 0xa7, 0xb2));
}

void PaintThumb(QPainter& p, bool held) {
    QLinearGradient fill(0, 0, 19, 0);
    fill.setColorAt(0, held ? QColor(0x74, 0xbf, 0x33) : QColor(0x42, 0x4f, 0x5a));
    fill.setColorAt(1, held ? QColor(0x4e, 0x8f, 0x1a) : QColor(0x30, 0x3a, 0x44));
    p.setPen(QPen(held ? kGreenBright : QColor(0x52, 0x61, 0x6e), 1));
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(2.5, 0.5, 14, 14), 3, 3);
    const QColor grip = held ? QColor(0x2a, 0x52, 0x0c) : QColor(0x62, 0x72, 0x80);
    for (int y : {5, 7, 9}) p.fillRect(QRectF(6, y, 7, 1), grip);
}

void PaintTrack(QPainter& p, qreal top, qreal height) {
    const QColor columns[19] = {
        QColor(0x0b, 0x0e, 0x11), QColor(0x1c, 0x22, 0x28), QColor(0x12, 0x16, 0x1a),
        QColor(0x12, 0x16, 0x1a), QColor(0x12, 0x16, 0x1a), QColor(0x12, 0x16, 0x1a),
        QColor(0x12, 0x16, 0x1a), QColor(0x12, 0x16, 0x1a), QColor(0x15, 0x1a, 0x1f),
        QColor(0x1d, 0x24, 0x2a), QColor(0x15, 0x1a, 0x1f), QColor(0x12, 0x16, 0x1a),
        QColor(0x12, 0x16, 0x1a), QColor(0x12, 0x16, 0x1a), QColor(0x12, 0x16, 0x1a),
        QColor(0x12, 0x16, 0x1a), QColor(0x12, 0x16, 0x1a), QColor(0x1c, 0x22, 0x28),
        QColor(0x0b, 0x0e, 0x11),
    };
    for (int x = 0; x < 19; ++x) p.fillRect(QRectF(x, top, 1, height), columns[x]);
}

bool WriteScrollBar(const QString& dir) {
    const QColor ground(0x0b, 0x0e, 0x11);
    bool ok = WriteBitmap(dir, "PLISTTI", {19, 21}, ground, [](QPainter& p) { PaintArrow(p, true, false); });
    ok &= WriteBitmap(dir, "PLISTTA", {19, 21}, ground, [](QPainter& p) { PaintArrow(p, true, true); });
    ok &= WriteBitmap(dir, "PLISTBI", {20, 22}, ground, [](QPainter& p) { PaintArrow(p, false, false); });
    ok &= WriteBitmap(dir, "PLISTBA", {20, 22}, ground, [](QPainter& p) { PaintArrow(p, false, true); });
    // The thumb sits on the track: the track is painted under it.
    for (bool held : {false, true})
        ok &= WriteBitmap(dir, held ? "PLISTDA" : "PLISTDI", {19, 15}, ground, [held](QPainter& p) {
            PaintTrack(p, 0, 15);
            PaintThumb(p, held);
        });
    ok &= WriteBitmap(dir, "PLISTBK", {19, 1}, ground, [](QPainter& p) { PaintTrack(p, 0, 1); });
    return ok;
}

// --- player-state strip: in lobby, in a room, in a game ------------------------------------

bool WriteStateStrip(const QString& dir) {
    // Okabe-Ito colours, and a different shape for each state, so the states read without
    // colour. Black is the strip's transparent colour, so no shape uses it.
    return WriteBitmap(dir, "326", {36, 9}, Qt::transparent, [](QPainter& p) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x56, 0xb4, 0xe9));  // in the lobby: a disc
        p.drawEllipse(QRectF(0.75, 0.75, 7.5, 7.5));
        p.setBrush(QColor(0xe6, 0x9f, 0x00));  // in a room: a square
        p.drawRect(QRectF(10, 1, 7, 7));
        QPainterPath play;  // in a game: a "play" triangle
        play.moveTo(19.5, 0.5);
        play.lineTo(26.5, 4.5);
        play.lineTo(19.5, 8.5);
        play.closeSubpath();
        p.setBrush(QColor(0xf0, 0xe4, 0x42));
        p.drawPath(play);
    });
}

// --- icon ----------------------------------------------------------------------------------

QImage Icon(int n) {
    QImage image(n, n, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF tile(0.5, 0.5, n - 1, n - 1);
    QLinearGradient fill(0, 0, 0, n);
    fill.setColorAt(0, QColor(0x1e, 0x26, 0x2d));
    fill.setColorAt(1, QColor(0x0c, 0x0f, 0x12));
    p.setPen(n >= 32 ? QPen(kLineBright, 1) : Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(tile, n * 0.22, n * 0.22);
    PaintEmblem(p, QRectF(n * 0.08, n * 0.08, n * 0.84, n * 0.84));
    p.end();
    return image;
}

bool WriteIcons(const QString& dir) {
    bool ok = true;
    for (int n : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const QString folder = QString("%1/hicolor/%2x%2/apps").arg(dir).arg(n);
        QDir().mkpath(folder);
        ok &= Save(Icon(n), folder + "/corvelle.png");
    }
    return ok;
}

// --- sounds: 22 050 Hz, 16-bit, stereo ------------------------------------------------------

constexpr int kRate = 22050;
constexpr double kTau = 2 * std::numbers::pi;

struct Stereo {
    std::vector<double> left, right;
};

Stereo Make(double seconds, const std::function<double(double)>& voice, double spreadMs) {
    const int frames = static_cast<int>(seconds * kRate);
    const int spread = static_cast<int>(spreadMs * kRate / 1000);
    Stereo out{std::vector<double>(frames), std::vector<double>(frames)};
    for (int i = 0; i < frames; ++i) {
        out.left[i] = voice(static_cast<double>(i) / kRate);
        const int j = i - spread;
        out.right[i] = j >= 0 ? voice(static_cast<double>(j) / kRate) : 0;
    }
    return out;
}

// Short fades against clicks, then a peak at the given level (dBFS).
void Finish(Stereo& s, double peakDb) {
    const int frames = static_cast<int>(s.left.size());
    const int in = kRate / 500, out = kRate / 100;
    double peak = 1e-9;
    for (int i = 0; i < frames; ++i) {
        double g = 1;
        if (i < in) g = static_cast<double>(i) / in;
        if (frames - i < out) g = std::min(g, static_cast<double>(frames - i) / out);
        s.left[i] *= g;
        s.right[i] *= g;
        peak = std::max({peak, std::abs(s.left[i]), std::abs(s.right[i])});
    }
    const double gain = std::pow(10.0, peakDb / 20) / peak;
    for (int i = 0; i < frames; ++i) {
        s.left[i] *= gain;
        s.right[i] *= gain;
    }
}

bool WriteWave(const QString& path, const Stereo& s) {
    const quint32 frames = static_cast<quint32>(s.left.size());
    const quint32 dataBytes = frames * 4;
    QByteArray bytes;
    auto u32 = [&](quint32 v) {
        char b[4];
        qToLittleEndian(v, b);
        bytes.append(b, 4);
    };
    auto u16 = [&](quint16 v) {
        char b[2];
        qToLittleEndian(v, b);
        bytes.append(b, 2);
    };
    bytes.append("RIFF");
    u32(36 + dataBytes);
    bytes.append("WAVEfmt ");
    u32(16);
    u16(1);  // PCM
    u16(2);
    u32(kRate);
    u32(kRate * 4);
    u16(4);
    u16(16);
    bytes.append("data");
    u32(dataBytes);
    auto sample = [](double v) {
        return static_cast<quint16>(static_cast<qint16>(std::lround(std::clamp(v, -1.0, 1.0) * 32767)));
    };
    for (quint32 i = 0; i < frames; ++i) {
        u16(sample(s.left[i]));
        u16(sample(s.right[i]));
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "make-art: cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

double Env(double t, double decay) { return std::exp(-t / decay); }

bool WriteWaves(const QString& dir) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> uni(-1, 1);
    std::vector<double> noise(kRate);
    for (double& v : noise) v = uni(rng);
    // Noise smoothed a little, for the soft transients.
    for (size_t i = 1; i < noise.size(); ++i) noise[i] = 0.55 * noise[i] + 0.45 * noise[i - 1];
    auto noiseAt = [&](double t) { return noise[static_cast<size_t>(t * kRate) % noise.size()]; };

    bool ok = true;
    // The pointer lights a button: a soft, high wooden tick.
    Stereo focus = Make(
        0.06,
        [&](double t) {
            return 0.8 * std::sin(kTau * 2350 * t) * Env(t, 0.009) +
                   0.35 * std::sin(kTau * 3720 * t) * Env(t, 0.005) + 0.25 * noiseAt(t) * Env(t, 0.002);
        },
        0.3);
    Finish(focus, -12);
    ok &= WriteWave(dir + "/WAVE_FOCUSBUTTON.wav", focus);

    // A button goes down: a firm knock, then a two-note glass chime that rings out in half a second.
    Stereo down = Make(
        0.48,
        [&](double t) {
            const double knock = std::sin(kTau * (180 + 90 * Env(t, 0.01)) * t) * Env(t, 0.03);
            const double first = std::sin(kTau * 880 * t) * Env(t, 0.11);
            const double second = t < 0.07 ? 0 : std::sin(kTau * 1318.5 * (t - 0.07)) * Env(t - 0.07, 0.13);
            const double air = 0.25 * std::sin(kTau * 2637 * t) * Env(t, 0.05);
            return 0.9 * knock + 0.45 * first + 0.4 * second + air + 0.2 * noiseAt(t) * Env(t, 0.003);
        },
        0.6);
    Finish(down, -8);
    ok &= WriteWave(dir + "/WAVE_BUTTONDOWN.wav", down);

    // A window arrives: a round, falling thunk (with an octave above it, so small speakers
    // carry it too) and a bright edge.
    Stereo thunk = Make(
        0.32,
        [&](double t) {
            // 98 Hz with a 120 Hz fall-off on top, integrated into the phase.
            const double phase = kTau * (98 * t + 120 * 0.035 * (1 - Env(t, 0.035)));
            const double body = std::sin(phase) * Env(t, 0.09) + 0.5 * std::sin(2 * phase) * Env(t, 0.05);
            const double edge = 0.3 * std::sin(kTau * 660 * t) * Env(t, 0.02);
            return body + edge + 0.3 * noiseAt(t) * Env(t, 0.004);
        },
        0.8);
    Finish(thunk, -7);
    ok &= WriteWave(dir + "/WAVE_THUNK.wav", thunk);

    // A window leaves: a hollow, woody two-partial knock that glides down.
    Stereo hollow = Make(
        0.40,
        [&](double t) {
            const double glide = 1 - 0.18 * (1 - Env(t, 0.15));
            const double a = std::sin(kTau * 310 * glide * t) * Env(t, 0.10);
            const double b = 0.55 * std::sin(kTau * 475 * glide * t) * Env(t, 0.07);
            const double c = 0.2 * std::sin(kTau * 1240 * t) * Env(t, 0.015);
            return a + b + c + 0.2 * noiseAt(t) * Env(t, 0.003);
        },
        1.2);
    Finish(hollow, -8);
    ok &= WriteWave(dir + "/WAVE_HOLLOW.wav", hollow);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: corvelle_make_art <client/resources folder>\n");
        return 2;
    }
    const QString root = QString::fromLocal8Bit(argv[1]);
    const QString bitmaps = root + "/bitmaps", waves = root + "/waves", icons = root + "/icons";
    for (const QString& dir : {bitmaps, waves, icons}) QDir().mkpath(dir);

    bool ok = WriteBackground(bitmaps, "237", LobbyPlan());
    ok &= WriteBackground(bitmaps, "239", RoomPlan());
    ok &= WriteButtons(bitmaps);
    ok &= WriteScrollBar(bitmaps);
    ok &= WriteStateStrip(bitmaps);
    ok &= WriteIcons(icons);
    ok &= WriteWaves(waves);
    return ok ? 0 : 1;
}
