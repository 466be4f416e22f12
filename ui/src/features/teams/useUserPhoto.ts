// useUserPhoto: a Teams user's profile photo as an inline image address, asked of the back end once per user for
// the page's life. A failure is remembered as "no photo" and not asked again; avatars drawn while the first request
// runs wait for that same answer.
import { useEffect } from "react";
import { create } from "zustand";
import { invoke } from "@/lib/bridge";
import { safePicture } from "@/features/auth/displayName";

interface PhotoState {
  /** Answered users: the photo, or null when there is none or it could not be read. */
  photos: Record<string, string | null>;
}

export const usePhotoStore = create<PhotoState>()(() => ({ photos: {} }));
const asking = new Set<string>();

export function requestUserPhoto(userId: string): void {
  if (userId in usePhotoStore.getState().photos || asking.has(userId)) return;
  asking.add(userId);
  const store = (photo: string | null) => {
    asking.delete(userId);
    usePhotoStore.setState((s) => ({ photos: { ...s.photos, [userId]: photo } }));
  };
  // Only an inline image is shown: the page loads nothing remote.
  invoke<string | null>("teams_get_user_photo", { userId }).then((photo) => store(safePicture(photo)), () => store(null));
}

export function useUserPhoto(userId: string | null | undefined): string | null {
  const photo = usePhotoStore((s) => (userId ? s.photos[userId] : undefined));
  useEffect(() => {
    if (userId) requestUserPhoto(userId);
  }, [userId]);
  return photo ?? null;
}
