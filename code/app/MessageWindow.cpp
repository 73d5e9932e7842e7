/*
 * Carries log text from the writing threads into a read-only text widget on the main thread. The
 * log slot appends to a LogTextBuffer, and the first append after a take posts one
 * TakeBufferedText, which empties the buffer into appendText. The text is bounded twice: the
 * buffer keeps only its newest bytes while it waits, and the widget gives up its oldest
 * characters. Both leave SkipMarker where text was dropped.
 */
#include "app/MessageWindow.h"

#include "app/MainThreadCalls.h"
#include "core/Logstream.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QString>
#include <QTextCursor>
#include <QVBoxLayout>

#include <exception>
#include <utility>

namespace Vorel {

namespace {

const char* const SkipMarker = ".....Messages Skipped.....";
constexpr int TrimAt = 4096;
constexpr int TrimCharacters = 1024;

// Cuts before a UTF-8 continuation byte never, so the kept tail still decodes.
std::size_t CharacterStart(const std::string& text, std::size_t at) {
    // Continuation bytes have the bits 10xxxxxx, which the mask 0xC0 reduces to 0x80. A cut that
    // lands on the second byte of a three-byte character moves on by two, to the start of the next
    // one.
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
        ++at;
    return at;
}

} // namespace

LogTextBuffer::LogTextBuffer(std::size_t keptCharacters) : keptCharacters_(keptCharacters) {}

bool LogTextBuffer::Append(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    text_ += text;
    if (text_.size() > keptCharacters_) {
        // The limit counts bytes: with 4096 kept, 4100 stored bytes lose the first 4, or a few
        // more if that would split a character.
        text_.erase(0, CharacterStart(text_, text_.size() - keptCharacters_));
        skipped_ = true;
    }
    // The take already asked for will pick up this text too.
    if (takePending_)
        return false;
    takePending_ = true;
    return true;
}

std::string LogTextBuffer::Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string taken;
    if (skipped_)
        taken = std::string(SkipMarker) + '\n';
    taken += text_;
    text_.clear();
    skipped_ = false;
    // Cleared under the same lock that empties the text, so an append that comes later asks for a
    // new take and no text is left stranded.
    takePending_ = false;
    return taken;
}

MessageWindow::MessageWindow(QWidget* parent)
    : QWidget(parent, Qt::Tool), m_textView(new QPlainTextEdit(this)),
      buffer_(std::make_shared<LogTextBuffer>()), mainThreadCalls_(new MainThreadCalls(this)) {
    setWindowTitle(QStringLiteral("Messages"));
    m_textView->setReadOnly(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_textView);
    resize(560, 320);
}

MessageWindow::~MessageWindow() {
    disconnectTextView();
}

void MessageWindow::connectTextView() {
    std::shared_ptr<LogTextBuffer> buffer = buffer_;
    MessageWindow* window = this;
    m_textViewConnection =
        Logstream::Out().Filter().Connect([buffer, window](const std::string& text) {
            // Runs on the writing thread under the log's lock: only the buffer is touched here.
            if (buffer->Append(text))
                window->mainThreadCalls_->Post([window] { window->TakeBufferedText(); });
        });
}

void MessageWindow::disconnectTextView() {
    m_textViewConnection.disconnect();
}

void MessageWindow::showPanel() {
    show();
    raise();
}

void MessageWindow::TakeBufferedText() {
    try {
        const std::string text = buffer_->Take();
        if (!text.empty())
            appendText(QString::fromUtf8(text.data(), static_cast<int>(text.size())));
    } catch (const std::exception& error) {
        // Not to the log: that would only come back here.
        qWarning("Message window: %s", error.what());
    }
}

void MessageWindow::appendText(const QString& text) {
    QTextDocument* document = m_textView->document();
    // characterCount counts the closing paragraph separator too.
    if (document->characterCount() - 1 >= TrimAt) {
        // The marker line replaces the first 1024 characters: 4096 become 3072 plus 27, which is
        // 3099. A marker left by the previous trim lies in that stretch and goes with it, so
        // markers do not pile up. The check comes before the new text is added, so the document
        // can pass 4096 until the next call.
        QTextCursor head(document);
        head.setPosition(TrimCharacters, QTextCursor::KeepAnchor);
        head.insertText(QString::fromLatin1(SkipMarker) + QLatin1Char('\n'));
    }
    QScrollBar* scroller = m_textView->verticalScrollBar();
    // Read before the insert, which can raise the maximum and make a view at the bottom look
    // scrolled away. A maximum of 0 means that everything fits, and the view then follows the new
    // text.
    const bool scrolledAway =
        scroller && scroller->maximum() > 0 && scroller->value() < scroller->maximum();
    const int keptPosition = scroller ? scroller->value() : 0;
    QTextCursor end(document);
    end.movePosition(QTextCursor::End);
    end.insertText(text);
    if (scrolledAway) {
        scroller->setValue(keptPosition);
    } else if (scroller) {
        scroller->setValue(scroller->maximum());
    }
}

} // namespace Vorel
