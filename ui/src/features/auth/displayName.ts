// How the account menu names the user.

export interface MicrosoftUser {
  email: string;
  name?: string | null;
  given_name?: string | null;
  picture?: string | null;
  job_title?: string | null;
  department?: string | null;
  manager_name?: string | null;
  [other: string]: unknown;
}

/** First letter of each blank-separated word upper case, the rest lower case (accented letters included). */
export function capitalizeWords(text: string): string {
  return text
    .split(/(\s+)/)
    .map((word) => (/^\s+$/.test(word) || word === "" ? word : word[0].toLocaleUpperCase("es") + word.slice(1).toLocaleLowerCase("es")))
    .join("");
}

export function displayName(user: Pick<MicrosoftUser, "email" | "name" | "given_name">): string {
  const given = user.given_name?.trim();
  if (given) return capitalizeWords(given);
  const first = user.name?.trim().split(/\s+/)[0];
  if (first) return capitalizeWords(first);
  return user.email.split("@")[0];
}

/** The upper-case first letters of the first two words of the name (the account tab's avatar). */
export function initials(name: string | null | undefined): string {
  return (name ?? "")
    .trim()
    .split(/\s+/)
    .filter(Boolean)
    .slice(0, 2)
    .map((w) => w[0].toLocaleUpperCase("es"))
    .join("");
}

/**
 * The profile picture's address when it is one the page may show: an inline image or an object URL. Nothing remote
 * loads in the page, so any other address shows the initial instead.
 */
export function safePicture(picture: string | null | undefined): string | null {
  if (!picture) return null;
  return /^data:image\/(png|jpeg|gif|webp);/i.test(picture) || picture.startsWith("blob:") ? picture : null;
}
