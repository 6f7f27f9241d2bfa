// Server text as the lobby window shows it: arbitrary bytes, cut at 0xFF into messages of the
// kinds that reach the output pane, dispatched into a real LobbyClient whose window forwards
// the text to a real OutputPane (offscreen). Checks the 8-bit decoding (one character per byte
// unless the text is valid UTF-8), that the pane holds exactly the decoded text with its line
// breaks, and that every link is an http:// or ftp:// address that is its own text.
#include <QApplication>
#include <QByteArray>
#include <QStringDecoder>
#include <QTextBlock>
#include <QTextDocument>
#include <cstdint>
#include <cstdlib>

#include "LobbyClient.h"
#include "NullLobbyWindow.h"
#include "OutputPane.h"
#include "ServerText.h"

namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

class PaneWindow : public NullLobbyWindow {
public:
    explicit PaneWindow(OutputPane& pane) : pane_(pane) {}
    void AppendOutput(const QString& text) override {
        pane_.AppendOutput(text);
        shown += text;
    }
    QString shown;

private:
    OutputPane& pane_;
};

void CheckDecoding(const QByteArray& bytes) {
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString asUtf8 = utf8.decode(bytes);
    const QString decoded = DecodeServerText(bytes);
    if (!utf8.hasError()) {
        Require(decoded == asUtf8);
        return;
    }
    Require(decoded.size() == bytes.size());
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        // ASCII and Latin-1 stand for themselves; 0x80 to 0x9F for one character each.
        if (byte < 0x80 || byte >= 0xA0)
            Require(decoded[i].unicode() == byte);
        else
            Require(decoded[i].unicode() != 0xFFFD);
    }
}

bool InAddress(QChar c) { return !c.isSpace() && c != u'<' && c != u'>' && c != u'"' && c != u'`'; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Kept for the process's life and never torn down: the fuzzer ends by exiting.
    static QApplication* application = new QApplication(*argc, *argv);
    (void)application;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const QByteArray kinds[] = {"LOBBYCHAT", "MOTD", "SERVER IDENT"};
    // The connection never passes a zero byte on.
    QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    input.replace('\0', ' ');

    OutputPane pane;
    LobbyClient client;
    PaneWindow window(pane);
    client.SetMainWindow(&window);
    qsizetype kind = 0;
    for (const QByteArray& payload : input.split('\xff')) {
        CheckDecoding(payload);
        client.DispatchCommand(kinds[kind++ % 3], payload);
    }

    // The pane holds what was shown, line breaks as paragraphs (as the text document keeps
    // them), and the document's two frame marks as replacement characters.
    QString expected = window.shown;
    expected.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
    for (QChar& c : expected) {
        if (c == u'\n') c = QChar::ParagraphSeparator;
        if (c.unicode() == 0xFDD0 || c.unicode() == 0xFDD1) c = QChar::ReplacementCharacter;
    }
    Require(pane.document()->toRawText() == expected);

    for (QTextBlock block = pane.document()->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            if (!format.isAnchor()) continue;
            const QString href = format.anchorHref();
            Require(href.startsWith(QLatin1String("http://")) || href.startsWith(QLatin1String("ftp://")));
            Require(it.fragment().text() == href);
            for (QChar c : href) Require(InAddress(c));
        }
    }
    client.SetMainWindow(nullptr);
    return 0;
}
