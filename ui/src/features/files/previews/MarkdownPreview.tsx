// Markdown of a text preview (tables, strike-through, task lists; raw HTML never rendered), in small type.
import Markdown from "react-markdown";
import remarkGfm from "remark-gfm";

const PLUGINS = [remarkGfm];

export default function MarkdownPreview({ text }: { text: string }) {
  return (
    <div className="markdown-body text-xs">
      <Markdown remarkPlugins={PLUGINS}>{text}</Markdown>
    </div>
  );
}
