// VideoService: the video generation job behind the agent's `generate_video` tool. It creates a job at the cloud
// video deployment, polls it with back-off until it completes, fails or runs out of time, streams the finished
// video into the generated-videos folder and reports its stages through the progress sink. When the caller's token
// is cancelled (the chat run was stopped) or the time runs out, the job is cancelled at the service too. Logs under
// "videogen".
//
// Thread-safety: read-only after construction; any number of jobs at once.
#pragma once

#include "media/media_options.h"
#include "tools/media/media_server.h"

namespace lumora::media {

class VideoService final : public tools::VideoGeneration {
public:
    explicit VideoService(VideoServiceOptions options);

    tools::VideoGenerationOutcome generate_video(const tools::VideoCreateBody& body,
                                                 const core::CancellationToken& token) override;

private:
    VideoServiceOptions options_;
};

}  // namespace lumora::media
