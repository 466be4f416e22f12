#include "local_models/download_status.h"

namespace lumora::local_models {

const core::json::Record<DownloadStatus>& json_record(core::json::Tag<DownloadStatus>) {
    using core::json::field;
    static const core::json::Record<DownloadStatus> record("DownloadStatus",
                                                           field("success", &DownloadStatus::success),
                                                           field("message", &DownloadStatus::message),
                                                           field("location", &DownloadStatus::location));
    return record;
}

const core::json::Record<LocalModelInfo>& json_record(core::json::Tag<LocalModelInfo>) {
    using core::json::field;
    static const core::json::Record<LocalModelInfo> record(
        "LocalModelInfo", field("name", &LocalModelInfo::name), field("variant", &LocalModelInfo::variant),
        field("size_mb", &LocalModelInfo::size_mb), field("installed", &LocalModelInfo::installed),
        field("location", &LocalModelInfo::location), field("description", &LocalModelInfo::description),
        field("downloadable", &LocalModelInfo::downloadable));
    return record;
}

}  // namespace lumora::local_models
