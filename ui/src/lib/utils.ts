import { clsx, type ClassValue } from "clsx";
import { twMerge } from "tailwind-merge";

export function cn(...inputs: ClassValue[]) {
  return twMerge(clsx(inputs));
}

/** Whole seconds since the epoch, the form the configuration stores. */
export const nowSeconds = () => Math.floor(Date.now() / 1000);
