// The text of an answer as it is read aloud: the model's reasoning, code, pictures, addresses, markup and citation
// markers are left out; links keep their words; Markdown emphasis and headings lose their marks.

export function speechTextOf(content: string): string {
  let text = content.replace(/<think>[\s\S]*?<\/think>/g, "").replace(/^\s+/, "");
  text = text.replace(/```[\s\S]*?```/g, "");
  text = text.replace(/!\[[^\]]*\]\([^)]*\)/g, "");
  text = text.replace(/\[([^\]]*)\]\([^)]*\)/g, "$1");
  text = text.replace(/http[^\s)]*/g, "");
  text = text.replace(/<[^>\n]+>/g, "");
  text = text.replace(/\[\d{1,3}\]/g, "");
  text = text.replace(/^#{1,6}\s+/gm, "");
  text = text.replace(/\*\*([^*]+)\*\*/g, "$1").replace(/__([^_]+)__/g, "$1");
  text = text.replace(/\*([^*\n]+)\*/g, "$1").replace(/(^|\W)_([^_\n]+)_(?=\W|$)/g, "$1$2");
  text = text.replace(/`([^`]*)`/g, "$1");
  text = text.replace(/\n{3,}/g, "\n\n");
  return text.trim();
}
