#pragma once

#include <QString>

#include <deque>

// The rate of a transfer over its last two seconds, and the time left at that rate: a stall
// shows as a falling rate at once, not as an average that takes minutes to move.
class TransferMeter {
public:
    void Add(qint64 elapsedMs, qint64 bytesReceived);
    // Bytes per second over the window; 0 before two samples.
    double bytesPerSecond() const;
    // Whole seconds until `totalBytes`, rounded up; -1 when the size or the rate is unknown.
    qint64 secondsLeft(qint64 totalBytes) const;

    static QString RateText(double bytesPerSecond);  // "64 KB/s", "1.5 MB/s"
    static QString TimeLeftText(qint64 seconds);     // "0:07 left", "1:02:03 left"; "" when unknown

private:
    struct Sample {
        qint64 ms;
        qint64 bytes;
    };
    std::deque<Sample> samples_;
};
