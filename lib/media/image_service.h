// ImageService: what runs behind the agent's `generate_image` and `edit_image` tools: requests to the cloud image
// deployment, the answers' images stored in the generated-images folder, and the result texts the chat's
// generated-media step reads. Logs under "imagegen".
//
// Thread-safety: read-only after construction; any number of calls at once.
#pragma once

#include <string>

#include "media/media_options.h"
#include "tools/media/media_server.h"

namespace lumora::media {

class ImageService final : public tools::ImageGenOperations {
public:
    explicit ImageService(ImageServiceOptions options);

    std::string generate_image(const tools::GenerateImageRequest& request, const Token& token) override;
    std::string edit_image(const tools::EditImageRequest& request, const Token& token) override;

private:
    ImageServiceOptions options_;
};

}  // namespace lumora::media
