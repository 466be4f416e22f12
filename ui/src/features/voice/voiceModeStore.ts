// VoiceModeStore: whether the chat screen is in the voice conversation mode, and whether the turn now running was
// spoken (its answer is then read aloud when it completes).
import { create } from "zustand";

interface VoiceModeState {
  isVoiceMode: boolean;
  lastMessageWasVoice: boolean;
  setVoiceMode(on: boolean): void;
  markMessageAsVoice(): void;
  clearVoiceFlag(): void;
}

export const useVoiceModeStore = create<VoiceModeState>()((set) => ({
  isVoiceMode: false,
  lastMessageWasVoice: false,
  setVoiceMode: (isVoiceMode) => set({ isVoiceMode, lastMessageWasVoice: false }),
  markMessageAsVoice: () => set({ lastMessageWasVoice: true }),
  clearVoiceFlag: () => set({ lastMessageWasVoice: false }),
}));
