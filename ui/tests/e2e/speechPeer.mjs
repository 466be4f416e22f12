// Test-only stand-in for the cloud speech service on the loopback address: the short-audio recognition endpoint
// answers a scripted text, the synthesis endpoint answers a short silent MP3; every request is kept with its body.
// The region is the first path segment (the endpoints template is "<peer>/{region}").
import { createServer } from "node:http";

/** `seconds` of silent MPEG-1 Layer III audio (44.1 kHz, mono, 128 kbit/s): frames whose side information is zero. */
export function silentMp3(seconds = 1) {
  const frameBytes = 417; // 144 * 128000 / 44100, no padding
  const frames = Math.ceil((seconds * 44100) / 1152);
  const out = Buffer.alloc(frames * frameBytes);
  for (let i = 0; i < frames; i++) out.set([0xff, 0xfb, 0x90, 0xc0], i * frameBytes);
  return out;
}

export async function startSpeechPeer({ recognised = "¿Qué hora es?" } = {}) {
  const requests = [];
  const server = createServer((req, res) => {
    const chunks = [];
    req.on("data", (c) => chunks.push(c));
    req.on("end", () => {
      const body = Buffer.concat(chunks);
      const url = new URL(req.url, "http://127.0.0.1");
      requests.push({ path: url.pathname, query: url.search, headers: req.headers, body });
      if (req.method === "POST" && url.pathname === "/eastus/speech/recognition/conversation/cognitiveservices/v1") {
        res.writeHead(200, { "Content-Type": "application/json" });
        return res.end(JSON.stringify({ RecognitionStatus: "Success", DisplayText: recognised, Offset: 0, Duration: 1 }));
      }
      if (req.method === "POST" && url.pathname === "/eastus/cognitiveservices/v1") {
        res.writeHead(200, { "Content-Type": "audio/mpeg" });
        return res.end(silentMp3(1));
      }
      res.writeHead(404);
      res.end();
    });
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  const base = `http://127.0.0.1:${server.address().port}`;
  return {
    endpoints: { speech_to_text_url: `${base}/{region}`, text_to_speech_url: `${base}/{region}` },
    requests,
    stt: () => requests.filter((r) => r.path.endsWith("/speech/recognition/conversation/cognitiveservices/v1")),
    tts: () => requests.filter((r) => r.path === "/eastus/cognitiveservices/v1"),
    close: () => new Promise((r) => { server.closeAllConnections?.(); server.close(r); }),
  };
}
