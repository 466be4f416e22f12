// The speech commands: a recording to text and a text to spoken MP3 through the cloud speech service, with the
// voice settings of the configuration (the organisation's key first) and, when no key is known, one fetch of the
// remote configuration through the sign-in services.
#include <fmt/format.h>

#include "auth/remote_config_poller.h"
#include "commands/command_context.h"
#include "commands/command_registry.h"
#include "commands/config_access.h"
#include "config/api_endpoints_config.h"
#include "config/endpoints.h"
#include "speech/speech_commands.h"
#include "speech/speech_service.h"

namespace lumora::commands {

namespace {

// Both strings go to the speech library exactly as received; nothing here decodes the audio or
// checks the content type.
struct TranscribeAudioArgs {
    std::string audio_data;
    std::string content_type;
};
// The keys "audioData" and "contentType" are the request's format, independent of the member
// names. The record is built once, on the first call.
const core::json::Record<TranscribeAudioArgs>& json_record(core::json::Tag<TranscribeAudioArgs>) {
    static const core::json::Record<TranscribeAudioArgs> record(
        "TranscribeAudioArgs", core::json::field("audioData", &TranscribeAudioArgs::audio_data),
        core::json::field("contentType", &TranscribeAudioArgs::content_type));
    return record;
}

struct SynthesizeSpeechArgs {
    std::string text;
};
const core::json::Record<SynthesizeSpeechArgs>& json_record(core::json::Tag<SynthesizeSpeechArgs>) {
    static const core::json::Record<SynthesizeSpeechArgs> record(
        "SynthesizeSpeechArgs", core::json::field("text", &SynthesizeSpeechArgs::text));
    return record;
}

// The services of one speech command, or the text to answer when the endpoint settings cannot be read.
std::expected<speech::SpeechCommandServices, std::string> speech_services_for(CommandContext& context,
                                                                              std::string_view command) {
    // Endpoints are resolved before anything else because both URL templates come from them; on
    // failure the command ends here, before a client is built or voice settings are read.
    auto endpoints = config::Endpoints::for_process();
    if (!endpoints) return std::unexpected(endpoints.error().message());
    // The two callbacks hold the context by reference, so the services must not outlive it; the
    // commands below keep them as locals. The command name is held as a view, which is sound for
    // the string literals passed in. A new HTTP client is made for each command.
    speech::SpeechCommandServices services{
        .read_voice =
            [&context] {
                // Reads the configuration at every call instead of capturing a snapshot, so a call
                // made after a credentials fetch sees whatever the configuration holds by then.
                return read_config(context, [](const config::AppConfig& c) {
                    return config::effective_voice_config(c.voice, c.advanced.api_endpoints);
                });
            },
        .fetch_credentials = [&context, command]() -> core::Result<void> {
            // The sign-in check sits inside the callback, so missing sign-in services fail just
            // the fetch. A command whose voice key is already configured need not fail for lack of
            // them.
            if (context.sign_in == nullptr) return core::fail(state_not_managed("state", command));
            return auth::ensure_voice_credentials(context.sign_in->remote_config);
        },
        .stt_url_template = endpoints->speech_to_text_url,
        .tts_url_template = endpoints->text_to_speech_url,
        .client = core::http::Client(speech::speech_client_options()),
    };
    return services;
}

// Settings failures and transcription failures both end as plain message text; success is the
// recognised text as a JSON string.
CommandResult transcribe_audio_command(CommandContext& context, const TranscribeAudioArgs& args) {
    auto services = speech_services_for(context, "transcribe_audio");
    if (!services) return std::unexpected(services.error());
    auto text = speech::transcribe_audio(*services, args.audio_data, args.content_type);
    if (!text) return std::unexpected(text.error().message());
    return core::Json(*text);
}

// Follows the same path as transcription, but the JSON string answered holds the audio as the
// speech library returned it, with no further encoding here.
CommandResult synthesize_speech_command(CommandContext& context, const SynthesizeSpeechArgs& args) {
    auto services = speech_services_for(context, "synthesize_speech");
    if (!services) return std::unexpected(services.error());
    auto audio = speech::synthesize_speech(*services, args.text);
    if (!audio) return std::unexpected(audio.error().message());
    return core::Json(*audio);
}

}  // namespace

// These names also appear as literals in the handlers, where they label the missing sign-in error,
// so a rename has to cover both places.
void register_speech_commands(CommandTable& table) {
    table.add_with_args<TranscribeAudioArgs>("transcribe_audio", RunMode::Task, transcribe_audio_command);
    table.add_with_args<SynthesizeSpeechArgs>("synthesize_speech", RunMode::Task, synthesize_speech_command);
}

}  // namespace lumora::commands
