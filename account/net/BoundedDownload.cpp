#include "account/net/BoundedDownload.h"

namespace tvx::account
{
std::unique_ptr<BoundedDownloadTask> BoundedDownloadTask::start (const juce::URL& url,
                                                                 const juce::File& target,
                                                                 juce::int64 maxBytes,
                                                                 juce::URL::DownloadTaskListener* listener)
{
    // A file that is there already would be appended to.
    target.deleteFile();
    auto file = target.createOutputStream ((size_t) pieceBytes);

    if (file == nullptr)
        return nullptr;

    auto stream = std::make_unique<juce::WebInputStream> (url, false);

    if (! stream->connect (nullptr))
        return nullptr;

    return std::unique_ptr<BoundedDownloadTask> (new BoundedDownloadTask (std::move (file), std::move (stream), maxBytes, listener));
}

BoundedDownloadTask::BoundedDownloadTask (std::unique_ptr<juce::FileOutputStream> file,
                                          std::unique_ptr<juce::WebInputStream> streamToUse,
                                          juce::int64 maxBytes,
                                          juce::URL::DownloadTaskListener* listenerToUse)
    : juce::Thread ("Update download")
    , fileStream (std::move (file))
    , stream (std::move (streamToUse))
    , limit (juce::jmax<juce::int64> (0, maxBytes))
    , listener (listenerToUse)
{
    targetLocation = fileStream->getFile();
    contentLength = stream->getTotalLength();
    httpCode = stream->getStatusCode();
    startThread();
}

BoundedDownloadTask::~BoundedDownloadTask()
{
    signalThreadShouldExit();
    stream->cancel();
    waitForThreadToExit (-1);
}

void BoundedDownloadTask::run()
{
    bool failed = false;

    if (contentLength > limit)
    {
        tooLong = true;
        failed = true;
    }

    if (listener != nullptr && ! failed)
        listener->progress (this, downloaded, contentLength);

    while (! failed && ! threadShouldExit() && ! stream->isExhausted())
    {
        // One byte more than the limit leaves room for is asked for, so a longer body shows
        // itself without that byte ever reaching the file.
        const auto wanted = (int) juce::jmin<juce::int64> (pieceBytes, limit - downloaded + 1);
        const auto got = stream->read (buffer.get(), wanted);

        if (got < 0 || threadShouldExit() || stream->isError())
        {
            failed = true;
            break;
        }

        if (got == 0)
            break; // the body is over (a body cut short of its announced length fails below)

        if (downloaded + got > limit)
        {
            tooLong = true;
            failed = true;
            break;
        }

        if (! fileStream->write (buffer.get(), (size_t) got))
        {
            failed = true;
            break;
        }

        downloaded += got;

        if (listener != nullptr)
            listener->progress (this, downloaded, contentLength);

        if (downloaded == contentLength)
            break;
    }

    fileStream->flush();

    if (fileStream->getStatus().failed())
        failed = true;

    fileStream.reset();

    // A body cut short of the length it announced is no download.
    if (threadShouldExit() || stream->isError() || (contentLength > 0 && downloaded < contentLength))
        failed = true;

    // A refused answer lets go of its connection now rather than when the task is deleted: the
    // server stops sending once the socket buffers are full, not when the user next acts.
    if (failed)
        stream->cancel();

    error = failed;
    finished = true;

    if (listener != nullptr && ! threadShouldExit())
        listener->finished (this, ! error);
}

} // namespace tvx::account
