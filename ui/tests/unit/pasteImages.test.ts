import { expect, it } from "vitest";
import { pasteImages } from "@/features/chat/ChatInput";
import { installFakeBridge } from "./fakeBridge";

it("a pasted image crosses the bridge as base64 text, not as an array of numbers", async () => {
  const bridge = installFakeBridge({ save_pasted_image: () => "/data/chat_paste_cache/paste_1.png" });
  const bytes = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x00, 0xff, 0x10]);
  await pasteImages([new File([bytes], "image.png", { type: "image/png" })]);
  const call = bridge.calls.find((c) => c.cmd === "save_pasted_image");
  expect(call?.args).toEqual({ bytes: "iVBORwD/EA==", mime: "image/png" });
});
