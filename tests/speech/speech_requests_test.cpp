// The speech requests and commands against a loopback peer serving the speech service's shapes: what is sent
// (address, headers, body), how replies and failures come back, the time-out, the key check before any request,
// and that the key never reaches the log.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/codec/base64.h"
#include "core/http/client.h"
#include "speech/speech_commands.h"
#include "speech/speech_service.h"
#include "speech/speech_to_text.h"
#include "speech/text_to_speech.h"
#include "support/http_test_server.h"
#include "support/temp_dir.h"

namespace {

using namespace lumora::speech;
using testing_support::HttpTestServer;
using testing_support::RecordedRequest;
using testing_support::ScriptedResponse;

constexpr const char* kSttPath = "/eastus/speech/recognition/conversation/cognitiveservices/v1";
constexpr const char* kTtsPath = "/eastus/cognitiveservices/v1";
constexpr const char* kSecretKey = "speech-key-9f8e7d6c5b4a";

class SpeechPeerTest : public ::testing::Test {
protected:
    SpeechPeerTest() {
        voice.speech_key = kSecretKey;
        voice.speech_region = "eastus";
    }

    // The peer stands for every region: the region becomes the first segment of the path.
    std::string url_template() const { return "http://" + peer.authority() + "/{region}"; }

    SpeechCommandServices services(std::function<core::Result<void>()> fetch = nullptr) {
        return SpeechCommandServices{
            .read_voice = [this] { return voice; },
            .fetch_credentials = fetch ? fetch : [this]() -> core::Result<void> {
                ++fetches;
                return {};
            },
            .stt_url_template = url_template(),
            .tts_url_template = url_template(),
            .client = core::http::Client(speech_client_options(std::chrono::milliseconds(30000))),
        };
    }

    HttpTestServer peer;
    lumora::config::VoiceConfig voice;
    int fetches = 0;
    core::http::Client client{speech_client_options(std::chrono::milliseconds(30000))};
};

TEST_F(SpeechPeerTest, TranscribeSendsTheRecordingAsTheServiceExpects) {
    peer.route("POST", kSttPath, ScriptedResponse::json(R"({"RecognitionStatus":"Success","DisplayText":" Hola. "})"));
    voice.stt_language = "es-MX";
    const std::string audio("RIFF\0\x01\x02\xff", 8);
    auto text = transcribe(client, voice, url_template(), audio, "audio/wav; codecs=audio/pcm; samplerate=16000");
    ASSERT_TRUE(text) << text.error().message();
    EXPECT_EQ(*text, " Hola. ");

    const RecordedRequest sent = *peer.last_request();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.query, "language=es-MX");
    EXPECT_EQ(sent.body, audio);
    EXPECT_EQ(sent.header("Ocp-Apim-Subscription-Key"), kSecretKey);
    EXPECT_EQ(sent.header("Content-Type"), "audio/wav; codecs=audio/pcm; samplerate=16000");
    EXPECT_EQ(sent.header("User-Agent"), "Lumora");

    // A language that would add query parameters of its own is encoded.
    voice.stt_language = "es-MX&format=detailed";
    ASSERT_TRUE(transcribe(client, voice, url_template(), "", "audio/wav"));
    EXPECT_EQ(peer.last_request()->query, "language=es-MX%26format%3Ddetailed");
}

TEST_F(SpeechPeerTest, TranscribeFailures) {
    struct Case {
        ScriptedResponse reply;
        std::string error;
    };
    const Case cases[] = {
        {ScriptedResponse::text("", 400), "Azure STT error 400 Bad Request: "},
        {ScriptedResponse::text("clave inválida", 401), "Azure STT error 401 Unauthorized: clave inválida"},
        {ScriptedResponse::json("<html>"), "error decoding response body"},
        {ScriptedResponse::json(R"({"RecognitionStatus":"BabbleTimeout"})"), "STT recognition failed: BabbleTimeout"},
    };
    for (const auto& c : cases) {
        peer.route("POST", kSttPath, c.reply);
        auto text = transcribe(client, voice, url_template(), "x", "audio/wav");
        ASSERT_FALSE(text);
        EXPECT_EQ(text.error().message(), c.error);
    }
}

TEST_F(SpeechPeerTest, ARegionThatIsNotAPlainNameSendsNothing) {
    peer.route("*", "/*", ScriptedResponse::json(R"({"RecognitionStatus":"NoMatch"})"));
    for (const char* region : {"", "127.0.0.1:1/x#", "evil.example/x?"}) {
        voice.speech_region = region;
        EXPECT_EQ(transcribe(client, voice, "http://{region}", "x", "audio/wav").error().message(),
                  std::string("Invalid speech region: ") + region);
        EXPECT_EQ(synthesize(client, voice, "http://{region}", "hola").error().message(),
                  std::string("Invalid speech region: ") + region);
    }
    EXPECT_EQ(peer.request_count(), 0u);
}

TEST_F(SpeechPeerTest, SynthesizeSpeaksEveryChunkInOrderAndJoinsTheAudio) {
    std::atomic<int> served{0};
    peer.route("POST", kTtsPath, [&](const RecordedRequest&) {
        return ScriptedResponse::text(std::string("mp3-") + std::to_string(++served)).with_header("Content-Type", "audio/mpeg");
    });
    voice.tts_speed = 1.5f;
    const std::string text = std::string(3000, 'a') + ". " + std::string(3000, 'b') + " <fin> & 'ya'";
    auto audio = synthesize(client, voice, url_template(), text);
    ASSERT_TRUE(audio) << audio.error().message();
    EXPECT_EQ(*audio, "mp3-1mp3-2");

    auto sent = peer.requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].header("Ocp-Apim-Subscription-Key"), kSecretKey);
    EXPECT_EQ(sent[0].header("Content-Type"), "application/ssml+xml");
    EXPECT_EQ(sent[0].header("X-Microsoft-OutputFormat"), "audio-16khz-128kbitrate-mono-mp3");
    EXPECT_EQ(sent[0].header("User-Agent"), "Lumora");
    EXPECT_EQ(sent[0].body, ssml_document(voice, std::string(3000, 'a') + "."));
    EXPECT_NE(sent[1].body.find("<prosody rate='+50%'>" + std::string(3000, 'b') + " &lt;fin&gt; &amp; &apos;ya&apos;</prosody>"),
              std::string::npos);
}

TEST_F(SpeechPeerTest, AFailedChunkFailsTheWholeTextAndStopsTheRest) {
    std::atomic<int> served{0};
    peer.route("POST", kTtsPath, [&](const RecordedRequest&) {
        return ++served == 2 ? ScriptedResponse::text("slow down", 429) : ScriptedResponse::text("mp3");
    });
    const std::string text = std::string(3990, 'a') + ". " + std::string(3990, 'b') + ". " + std::string(3990, 'c');
    auto audio = synthesize(client, voice, url_template(), text);
    ASSERT_FALSE(audio);
    EXPECT_EQ(audio.error().message(), "Azure TTS error 429 Too Many Requests: slow down");
    EXPECT_EQ(peer.request_count(), 2u);

    // Empty replies are no audio, and no failure.
    peer.route("POST", kTtsPath, ScriptedResponse::text(""));
    auto empty = synthesize(client, voice, url_template(), "");
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, "");
}

TEST_F(SpeechPeerTest, AServiceThatStopsAnsweringTimesOut) {
    peer.route("POST", kSttPath, ScriptedResponse::json(R"({"RecognitionStatus":"NoMatch"})").with_delay(std::chrono::seconds(10)));
    peer.route("POST", kTtsPath, ScriptedResponse::text("mp3").with_delay(std::chrono::seconds(10)));
    core::http::Client hasty(speech_client_options(std::chrono::milliseconds(200)));
    auto text = transcribe(hasty, voice, url_template(), "x", "audio/wav");
    ASSERT_FALSE(text);
    EXPECT_TRUE(text.error().is(SpeechError::Transport)) << text.error().message();
    auto audio = synthesize(hasty, voice, url_template(), "hola");
    ASSERT_FALSE(audio);
    EXPECT_TRUE(audio.error().is(SpeechError::Transport)) << audio.error().message();
}

TEST_F(SpeechPeerTest, TheCommandsCheckTheKeyAndTheRecordingBeforeSendingAnything) {
    peer.route("POST", kSttPath, ScriptedResponse::json(R"({"RecognitionStatus":"NoMatch"})"));

    // A recording that is not standard padded base64 fails before any request.
    for (const char* bad : {"UklGRg", "UklG\nRg==", "data:audio/wav;base64,UklGRg==", "UklGRh==", "Ukl-Rg=="}) {
        auto text = transcribe_audio(services(), bad, "audio/wav");
        ASSERT_FALSE(text) << bad;
        EXPECT_TRUE(text.error().message().starts_with("Failed to decode audio base64: ")) << text.error().message();
    }
    EXPECT_EQ(peer.request_count(), 0u);
    EXPECT_EQ(fetches, 0);

    // An empty recording is still sent, with an empty body; NoMatch is the empty text.
    auto empty = transcribe_audio(services(), "", "audio/wav");
    ASSERT_TRUE(empty) << empty.error().message();
    EXPECT_EQ(*empty, "");
    EXPECT_EQ(peer.last_request()->body, "");

    // No key: one fetch of the organisation's credentials, whose failure is answered unchanged.
    voice.speech_key.clear();
    auto refused = transcribe_audio(services([] { return core::Result<void>(core::fail(std::string("No se pudieron obtener las credenciales de voz del servidor"))); }), "UklGRg==", "audio/wav");
    EXPECT_EQ(refused.error().message(), "No se pudieron obtener las credenciales de voz del servidor");
    // A fetch that succeeds without bringing a key.
    EXPECT_EQ(synthesize_speech(services(), "hola").error().message(), "Voice speech key not configured");
    EXPECT_EQ(fetches, 1);
    // A fetch that brings the key: the request goes out with it.
    auto fetched = transcribe_audio(services([this]() -> core::Result<void> {
                                        voice.speech_key = "org-key";
                                        return {};
                                    }),
                                    "UklGRg==", "audio/wav");
    ASSERT_TRUE(fetched) << fetched.error().message();
    EXPECT_EQ(peer.last_request()->header("Ocp-Apim-Subscription-Key"), "org-key");
    EXPECT_EQ(peer.last_request()->body, "RIFF");
    EXPECT_EQ(peer.request_count(), 2u);
}

TEST_F(SpeechPeerTest, SynthesizeSpeechAnswersBase64AndNeverLogsTheKey) {
    const std::string mp3("\xff\xfb\x90\x00mp3", 7);
    peer.route("POST", kTtsPath, ScriptedResponse::text(mp3));
    auto audio = synthesize_speech(services(), "Hola");
    ASSERT_TRUE(audio) << audio.error().message();
    EXPECT_EQ(*audio, core::base64_encode(mp3));

    peer.route("POST", kSttPath, ScriptedResponse::text(std::string("denied for ") + kSecretKey, 403));
    peer.route("POST", kTtsPath, ScriptedResponse::text("", 500));
    ASSERT_FALSE(transcribe_audio(services(), "UklGRg==", "audio/wav"));
    ASSERT_FALSE(synthesize_speech(services(), "Hola"));

    std::string log_text;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(std::getenv("APPDATA"))) {
        if (entry.path().extension() == ".log") log_text += testing_support::read_file(entry.path());
    }
    EXPECT_NE(log_text.find("Synthesized 7 bytes of audio"), std::string::npos) << log_text;
    EXPECT_NE(log_text.find("Transcribing 4 bytes of audio/wav"), std::string::npos) << log_text;
    EXPECT_NE(log_text.find("TTS error: Azure TTS error 500 Internal Server Error: "), std::string::npos) << log_text;
    // The service's own reply is the only place the key could appear; the request's key header never does.
    std::size_t count = 0;
    for (std::size_t at = log_text.find(kSecretKey); at != std::string::npos; at = log_text.find(kSecretKey, at + 1)) ++count;
    EXPECT_EQ(count, 1u) << "only the peer's echoed text carries it";
}

}  // namespace
