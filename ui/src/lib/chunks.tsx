// Components from chunks of their own. `eager`: the chunk is fetched from the moment the module is loaded, so a
// screen that needs it right after start finds it there and draws at once; `onCue`: the same, from the moment the
// page calls `start`. `whenOpen`: a dialog's chunk is fetched the first time it opens (or earlier with
// `prefetch`), and the dialog stays mounted afterwards so that it can animate out.
import { lazy, Suspense, use, useState, type ComponentProps, type ComponentType } from "react";

export function eager<P extends object>(load: () => Promise<ComponentType<P>>): ComponentType<P> {
  const component = onCue(load);
  component.start();
  return component;
}

/** As `eager`, but the chunk is fetched on the first `start()` (or when the component is first drawn), so a page
 * that never needs the component does not hold its code. */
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
