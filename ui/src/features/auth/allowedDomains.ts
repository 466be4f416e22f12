// The e-mail domains allowed to sign in, and the test an address must pass.
import { useEffect, useState } from "react";
import { invoke } from "@/lib/bridge";

/** Built in until the back end answers: one suffix per institution of the organisation. */
export const BUILT_IN_DOMAINS: readonly string[] = [
  "@lumora.edu.example",
  "@lumora.example",
  "@colegio-lumora.example",
  "@itl-lumora.example",
  "@negocios-lumora.example",
];

/**
 * Whether `email` belongs to an allowed domain: the trimmed, lower-cased address ends with a listed "@domain", or
 * its domain part is a subdomain of one (the back end admits subdomains and leaves them out of its list).
 */
export function isAllowedEmail(email: string, suffixes: readonly string[]): boolean {
  const address = email.trim().toLowerCase();
  const at = address.lastIndexOf("@");
  if (at < 0) return false;
  const domain = address.slice(at + 1);
  return suffixes.some((suffix) => {
    const s = suffix.trim().toLowerCase();
    if (s.length < 2) return false;
    return address.endsWith(s) || domain.endsWith("." + s.replace(/^@/, ""));
  });
}

let cached: readonly string[] | null = null;
let pending: Promise<readonly string[]> | null = null;

/** The allowed suffixes from the back end (the built-in list when it has none or fails), asked for once. */
export function fetchDomains(): Promise<readonly string[]> {
  pending ??= invoke<string[]>("get_allowed_domains")
    .then((list) => (Array.isArray(list) && list.length > 0 ? list : BUILT_IN_DOMAINS))
    .catch(() => BUILT_IN_DOMAINS)
    .then((list) => (cached = list));
  return pending;
}

/** The allowed suffixes: the built-in list until the back end's answer, cached for the page's life, arrives. */
export function useAllowedDomains(): readonly string[] {
  const [domains, setDomains] = useState<readonly string[]>(cached ?? BUILT_IN_DOMAINS);
  useEffect(() => {
    if (cached) {
      setDomains(cached);
      return;
    }
    let live = true;
    void fetchDomains().then((list) => live && setDomains(list));
    return () => {
      live = false;
    };
  }, []);
  return domains;
}

/** Forgets the cached answer (tests only). */
export function resetAllowedDomainsCache() {
  cached = null;
  pending = null;
}
