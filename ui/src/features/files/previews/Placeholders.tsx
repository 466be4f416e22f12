// Grey placeholders of the preview box while its data loads.
const bar = "rounded bg-muted animate-pulse";

export const ImagePlaceholder = () => <div data-placeholder="image" className={`h-48 w-full ${bar}`} />;

const TEXT_WIDTHS = ["w-11/12", "w-4/5", "w-full", "w-3/4", "w-5/6", "w-2/3", "w-1/2"];
export const TextPlaceholder = () => (
  <div data-placeholder="text" className="flex h-48 flex-col gap-2 p-3">
    {TEXT_WIDTHS.map((w, i) => <div key={i} className={`h-3 ${w} ${bar}`} />)}
  </div>
);

export const DocumentPlaceholder = () => (
  <div data-placeholder="document" className="flex h-48 flex-col gap-3 p-3">
    <div className={`h-5 w-1/2 ${bar}`} />
    {[0, 1, 2, 3, 4].map((i) => <div key={i} className={`h-3 w-full ${bar}`} />)}
  </div>
);
