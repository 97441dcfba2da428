#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>

namespace tvx::account
{
/** A download into a file that stops at a size known beforehand (the installer's size in its
    signed manifest). The bytes go to the file as they arrive, 32 KB at a time, so memory stays
    the same however long the body is. An answer that announces more than `maxBytes`, or sends
    more, ends with an error before a byte beyond the limit is written: neither an endless answer
    nor a long one can fill the disk. A shorter complete body is kept as it came, for the
    caller's own size check.

    Otherwise it behaves as JUCE's own download task: it connects on the calling thread, reads
    on a thread of its own, calls the listener's `progress` and `finished` there, and deleting
    it ends the download (the listener is then not told). */
class BoundedDownloadTask : public juce::URL::DownloadTask, private juce::Thread
{
public:
    /** Null when the file cannot be created or the address gives no answer at all. */
    static std::unique_ptr<BoundedDownloadTask> start (const juce::URL& url,
                                                       const juce::File& target,
                                                       juce::int64 maxBytes,
                                                       juce::URL::DownloadTaskListener* listener);

    ~BoundedDownloadTask() override;

    /** True once the answer turned out longer than the limit; the task then had an error. */
    bool exceededLimit() const noexcept { return tooLong.load(); }

    static constexpr int pieceBytes = 32768;

private:
    BoundedDownloadTask (std::unique_ptr<juce::FileOutputStream> file,
                         std::unique_ptr<juce::WebInputStream> stream,
                         juce::int64 maxBytes,
                         juce::URL::DownloadTaskListener* listener);

    void run() override;

    std::unique_ptr<juce::FileOutputStream> fileStream;
    const std::unique_ptr<juce::WebInputStream> stream;
    const juce::int64 limit;
    juce::URL::DownloadTaskListener* const listener;
    juce::HeapBlock<char> buffer { (size_t) pieceBytes };
    std::atomic<bool> tooLong { false };
};

} // namespace tvx::account
