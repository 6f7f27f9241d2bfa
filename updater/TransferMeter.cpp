#include "TransferMeter.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr qint64 kWindowMs = 2000;
}

void TransferMeter::Add(qint64 elapsedMs, qint64 bytesReceived) {
    samples_.push_back({elapsedMs, bytesReceived});
    // Keeps one sample at or before the window's start, so the window is always full.
    while (samples_.size() > 2 && samples_[1].ms <= elapsedMs - kWindowMs) samples_.pop_front();
}

double TransferMeter::bytesPerSecond() const {
    if (samples_.size() < 2) return 0;
    const Sample& first = samples_.front();
    const Sample& last = samples_.back();
    if (last.ms <= first.ms) return 0;
    return static_cast<double>(last.bytes - first.bytes) * 1000.0 / static_cast<double>(last.ms - first.ms);
}

qint64 TransferMeter::secondsLeft(qint64 totalBytes) const {
    const double rate = bytesPerSecond();
    if (totalBytes < 0 || samples_.empty() || rate <= 0) return -1;
    const qint64 left = std::max<qint64>(0, totalBytes - samples_.back().bytes);
    return static_cast<qint64>(std::ceil(static_cast<double>(left) / rate));
}

QString TransferMeter::RateText(double bytesPerSecond) {
    const double kilobytes = bytesPerSecond / 1024.0;
    if (kilobytes < 1024.0) return QStringLiteral("%1 KB/s").arg(static_cast<qint64>(kilobytes));
    return QStringLiteral("%1 MB/s").arg(kilobytes / 1024.0, 0, 'f', 1);
}

QString TransferMeter::TimeLeftText(qint64 seconds) {
    if (seconds < 0) return QString();
    const qint64 hours = seconds / 3600;
    const QString minutesSeconds =
        QStringLiteral("%1:%2")
            .arg(hours > 0 ? (seconds / 60) % 60 : seconds / 60, hours > 0 ? 2 : 1, 10, QLatin1Char('0'))
            .arg(seconds % 60, 2, 10, QLatin1Char('0'));
    return (hours > 0 ? QStringLiteral("%1:").arg(hours) : QString()) + minutesSeconds +
           QStringLiteral(" left");
}
