// Components from chunks of their own. `onCue`: the chunk is fetched from the moment the page calls `start` (or
// when the component is first drawn), so a screen that needs it soon after finds it there and draws at once.
// `whenOpen`: a dialog's chunk is fetched the first time it opens (or earlier with `prefetch`), and the dialog stays
// mounted afterwards so that it can animate out.
import { lazy, Suspense, use, useState, type ComponentProps, type ComponentType } from "react";

export function onCue<P extends object>(
  load: () => Promise<ComponentType<P>>,
): ComponentType<P> & { start: () => void } {
  let loaded: ComponentType<P> | null = null;
  let loading: Promise<ComponentType<P>> | null = null;
  const start = () => {
    if (loading === null) {
      loading = load().then((c) => (loaded = c));
      // A failed fetch surfaces where the component is drawn (through `use`), not as an unhandled rejection here.
      loading.catch(() => undefined);
    }
    return loading;
  };
  function OnCue(props: P) {
    const C = loaded ?? use(start());
    return <C {...props} />;
  }
  return Object.assign(OnCue, { start: () => void start() });
}

export function whenOpen<C extends ComponentType<any>>(load: () => Promise<C>): ComponentType<ComponentProps<C> & { open: boolean }> & { prefetch: () => void } {
  type P = ComponentProps<C> & { open: boolean };
  let loading: Promise<{ default: ComponentType<P> }> | null = null;
  const start = () => (loading ??= load().then((c) => ({ default: c as ComponentType<P> })));
  const Lazy = lazy(start);
  function WhenOpen(props: P) {
    const [used, setUsed] = useState(props.open);
    if (props.open && !used) setUsed(true);
    if (!used) return null;
    return (
      <Suspense fallback={null}>
        <Lazy {...props} />
      </Suspense>
    );
  }
  return Object.assign(WhenOpen, { prefetch: () => void start().catch(() => undefined) });
}
