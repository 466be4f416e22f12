// AlertModal: the page's imperative alert and confirm dialogs, each in a layer of its own above everything else.
import { useState } from "react";
import { createRoot } from "react-dom/client";
import { AlertTriangle, CheckCircle2, Info, X, XCircle } from "lucide-react";
import { Button } from "@/components/ui/button";
import { texts } from "@/texts";
import { ModalManager } from "./modalManager";

export type AlertType = "info" | "success" | "warning" | "error" | "confirm";

export interface AlertOptions {
  type?: AlertType;
  title?: string;
  content: React.ReactNode;
  onOk?: () => unknown | Promise<unknown>;
  onCancel?: () => void;
  okText?: string;
  cancelText?: string;
  closable?: boolean;
}

const ICONS = {
  success: <CheckCircle2 className="size-5 text-green-600" />,
  warning: <AlertTriangle className="size-5 text-yellow-500" />,
  error: <XCircle className="size-5 text-red-600" />,
  info: <Info className="size-5 text-blue-600" />,
  confirm: <Info className="size-5 text-blue-600" />,
};

function AlertCard({ options, destroy }: { options: AlertOptions; destroy: () => void }) {
  const type = options.type ?? "info";
  const [busy, setBusy] = useState(false);
  const cancel = () => {
    options.onCancel?.();
    destroy();
  };
  const ok = async () => {
    setBusy(true);
    try {
      await options.onOk?.();
      destroy();
    } catch {
      // A failing onOk leaves the dialog open; the caller's own handler reported it.
      setBusy(false);
    }
  };
  return (
    <div role="alertdialog" aria-modal="true" aria-label={options.title ?? texts.alert.titles[type]} className="w-full max-w-md rounded-lg border bg-background p-5 shadow-xl">
      <div className="mb-3 flex items-center gap-2">
        <img src="/logo-mark.svg" alt="" className="size-5" />
        <span className="text-sm font-semibold">{texts.alert.brand}</span>
        <span className="mx-1 h-4 w-px bg-border" />
        {ICONS[type]}
        <span className="text-sm font-semibold">{options.title ?? texts.alert.titles[type]}</span>
        {(options.closable ?? true) && (
          <button className="ml-auto rounded-sm opacity-70 hover:opacity-100" aria-label="Cerrar" onClick={cancel}>
            <X className="size-4" />
          </button>
        )}
      </div>
      <div className="whitespace-pre-wrap text-sm">{options.content}</div>
      <div className="mt-5 flex justify-end gap-2">
        {type === "confirm" && (
          <Button variant="secondary" onClick={cancel}>
            {options.cancelText ?? texts.alert.cancel}
          </Button>
        )}
        <Button variant={type === "error" || type === "warning" ? "destructive" : "default"} disabled={busy} onClick={ok}>
          {options.okText ?? (type === "confirm" ? texts.alert.confirm : texts.alert.ok)}
        </Button>
      </div>
    </div>
  );
}

function show(options: AlertOptions): { destroy: () => void } {
  const id = `alert-modal-${Date.now()}-${Math.random()}`;
  const zIndex = ModalManager.register(id);
  const layer = document.createElement("div");
  layer.dataset.alertModal = id;
  Object.assign(layer.style, {
    position: "fixed", inset: "0", zIndex: String(zIndex), background: "rgba(0,0,0,.5)",
    display: "flex", alignItems: "center", justifyContent: "center", pointerEvents: "auto",
  });
  // The veil swallows clicks and does nothing with them (nor with Escape); only the card acts. Pointer input is set
  // explicitly so the layer works over an open dialog that turned it off on the body.
  document.body.appendChild(layer);
  const root = createRoot(layer);
  let destroyed = false;
  const destroy = () => {
    if (destroyed) return;
    destroyed = true;
    ModalManager.unregister(id);
    root.unmount();
    layer.remove();
  };
  root.render(<AlertCard options={options} destroy={destroy} />);
  return { destroy };
}

type Shorthand = (content: React.ReactNode, title?: string, onOk?: AlertOptions["onOk"]) => { destroy: () => void };
const shorthand = (type: AlertType): Shorthand => (content, title, onOk) => show({ type, content, title, onOk });

export const AlertModal = {
  show,
  info: shorthand("info"),
  success: shorthand("success"),
  warning: shorthand("warning"),
  error: shorthand("error"),
  confirm: (
    content: React.ReactNode,
    onOk?: AlertOptions["onOk"],
    onCancel?: () => void,
    title?: string,
    okText?: string,
    cancelText?: string,
  ) => show({ type: "confirm", content, onOk, onCancel, title, okText, cancelText }),
};
