#pragma once

#include <boost/signals2/connection.hpp>

#include <QWidget>

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

class QPlainTextEdit;
class QString;

namespace Vorel {

class MainThreadCalls;

// Log text on its way from any thread to the message window. Writers append under a mutex and
// only the first writer after a take asks the main thread for one, so a burst of logging costs
// one queued call, not one per chunk. Only the newest text is kept while the window is behind.
class LogTextBuffer {
public:
    explicit LogTextBuffer(std::size_t keptCharacters = 4096);

    // True when the caller must ask the main thread to take the text (no take is pending).
    bool Append(const std::string& text);
    // Main thread: everything appended since the last take, the pending request answered.
    std::string Take();

private:
    std::mutex mutex_;
    std::string text_;
    bool takePending_ = false;
    bool skipped_ = false;
    std::size_t keptCharacters_;
};

// A floating tool window with everything written to the log since it connected, from any
// thread, in the order each thread wrote it.
class MessageWindow : public QWidget {
public:
    explicit MessageWindow(QWidget* parent);
    ~MessageWindow() override;

    void connectTextView();
    void disconnectTextView();
    void showPanel();
    // Main thread. Past 4096 characters the oldest 1024 give way to a marker; a reader who has
    // scrolled up is left where they are.
    void appendText(const QString& text);

    QPlainTextEdit* textView() const { return m_textView; }
    const std::shared_ptr<LogTextBuffer>& buffer() const { return buffer_; }

private:
    void TakeBufferedText();

    boost::signals2::scoped_connection m_textViewConnection;
    QPlainTextEdit* m_textView;
    // Shared with the log's slot, which may still run on another thread while the window goes.
    std::shared_ptr<LogTextBuffer> buffer_;
    MainThreadCalls* mainThreadCalls_;
};

} // namespace Vorel
