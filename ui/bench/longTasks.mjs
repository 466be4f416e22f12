// Where the page's long tasks spent their time, read from a Chromium performance trace recorded with the categories
// below: for each task on the page's main thread over `overMs`, its self time by kind of work (script, style, layout,
// paint, garbage collection…) and the script functions the CPU profiler sampled most inside it. Function names are
// those of the built bundle: build without minifying (`npx vite build --minify false`) to read them.

export const TRACE_CATEGORIES = [
  "devtools.timeline", "disabled-by-default-devtools.timeline", "v8", "v8.execute", "blink", "blink.user_timing",
  "disabled-by-default-v8.cpu_profiler", "toplevel", "loading",
];
/** Fewer categories and no sampling: the trace itself weighs less on the tasks it measures, which lose their functions. */
export const LIGHT_TRACE_CATEGORIES = ["devtools.timeline", "toplevel", "blink.user_timing"];
/** The CPU profile and tasks only: where script time goes, at little cost to the page. */
export const PROFILE_TRACE_CATEGORIES = ["toplevel", "blink.user_timing", "disabled-by-default-v8.cpu_profiler", "v8.execute"];

// React's own work loop, left out of the inclusive counts so that the components and helpers under it show.
const REACT_INTERNAL = /^(\(program\)|\(anonymous\)|renderWithHooks|beginWork|performUnitOfWork|workLoop\w*|renderRoot\w*|performWorkOn\w*|performWorkUntilDeadline|flushWork|completeUnitOfWork|completeWork|commit\w*|recursively\w*|update\w*Component|mount\w*|reconcile\w*|runWithFiberInDEV|flushSync\w*|processRootSchedule\w*|flushPassiveEffects\w*|flushSpawnedWork|scheduleTaskForRootDuringMicrotask|callback|performSyncWorkOnRoot) /;
const TASK_NAMES = new Set(["RunTask", "ThreadControllerImpl::RunTask"]);

function mainThread(events) {
  const named = events.filter((e) => e.ph === "M" && e.name === "thread_name" && e.args?.name === "CrRendererMain");
  // The page's renderer is the one whose main thread was busiest.
  let best = null;
  let bestTime = -1;
  for (const m of named) {
    const time = events.reduce((s, e) => (e.pid === m.pid && e.tid === m.tid && e.ph === "X" && e.dur ? s + e.dur : s), 0);
    if (time > bestTime) [best, bestTime] = [m, time];
  }
  return best && { pid: best.pid, tid: best.tid };
}

/** Samples of the main thread's CPU profile as [time µs, stack (innermost first)]. */
function samplesOf(events, { pid, tid }) {
  const profiles = new Map();
  for (const e of events) {
    if (e.pid !== pid) continue;
    if (e.name === "Profile" && e.tid === tid) profiles.set(e.id, { time: e.args.data.startTime, nodes: new Map(), samples: [] });
  }
  for (const e of events) {
    if (e.pid !== pid || e.name !== "ProfileChunk") continue;
    const p = profiles.get(e.id);
    if (!p) continue;
    const cpu = e.args.data.cpuProfile ?? {};
    for (const n of cpu.nodes ?? []) p.nodes.set(n.id, n);
    const deltas = e.args.data.timeDeltas ?? [];
    (cpu.samples ?? []).forEach((id, i) => {
      p.time += deltas[i] ?? 0;
      p.samples.push([p.time, id]);
    });
  }
  const out = [];
  for (const p of profiles.values()) {
    for (const [time, id] of p.samples) {
      const stack = [];
      for (let n = p.nodes.get(id); n; n = p.nodes.get(n.parent)) {
        const f = n.callFrame;
        if (f.functionName === "(root)") break;
        stack.push(`${f.functionName || "(anonymous)"}${f.url ? ` ${f.url.split("/").at(-1)}:${f.lineNumber + 1}` : ""}`);
      }
      out.push([time, stack]);
    }
  }
  return out.sort((a, b) => a[0] - b[0]);
}

/** Long tasks of the trace, longest first, each with its self time by event name and its most sampled functions. */
export function longTasks(trace, overMs = 50) {
  const events = trace.traceEvents ?? trace;
  const main = mainThread(events);
  if (!main) return [];
  const own = events.filter((e) => e.pid === main.pid && e.tid === main.tid && e.ph === "X" && e.dur !== undefined).sort((a, b) => a.ts - b.ts || b.dur - a.dur);
  const samples = samplesOf(events, main);
  const tasks = [];
  let outerEnd = -Infinity;
  for (let i = 0; i < own.length; i++) {
    const task = own[i];
    // A task's own run inside the scheduler's is the same task.
    if (!TASK_NAMES.has(task.name) || task.ts < outerEnd) continue;
    const end = task.ts + task.dur;
    outerEnd = end;
    if (task.dur < overMs * 1000) continue;
    // Self time: each event's duration less that of the events nested directly in it.
    const self = new Map();
    const stack = [];
    for (let j = i + 1; j < own.length && own[j].ts < end; j++) {
      const e = own[j];
      while (stack.length && stack.at(-1).ts + stack.at(-1).dur <= e.ts) stack.pop();
      const parent = stack.at(-1);
      if (parent) self.set(parent.name, (self.get(parent.name) ?? 0) - e.dur);
      self.set(e.name, (self.get(e.name) ?? 0) + e.dur);
      stack.push(e);
    }
    const within = samples.filter(([t]) => t >= task.ts && t < end);
    const bySelf = new Map();
    const byStack = new Map();
    const inclusive = new Map();
    for (const [, s] of within) {
      for (const f of new Set(s)) if (!REACT_INTERNAL.test(f)) inclusive.set(f, (inclusive.get(f) ?? 0) + 1);
      const top = s[0] ?? "(idle)";
      bySelf.set(top, (bySelf.get(top) ?? 0) + 1);
      // The innermost few frames of the app's own code: where the call came from.
      const path = s.slice(0, 6).join(" < ");
      byStack.set(path, (byStack.get(path) ?? 0) + 1);
    }
    const top = (m, k) => [...m].sort((a, b) => b[1] - a[1]).slice(0, k);
    tasks.push({
      start: task.ts,
      ms: task.dur / 1000,
      self: top(self, 8).map(([name, us]) => [name, us / 1000]),
      functions: top(bySelf, 8).map(([name, n]) => [name, n, within.length]),
      stacks: top(byStack, 4).map(([path, n]) => [path, n, within.length]),
      inclusive: top(inclusive, 14).map(([name, n]) => [name, n, within.length]),
    });
  }
  return tasks.sort((a, b) => b.ms - a.ms);
}

export function printLongTasks(tasks, limit = 10) {
  const t0 = Math.min(...tasks.map((t) => t.start));
  for (const t of tasks.slice(0, limit)) {
    console.log(`  long task ${t.ms.toFixed(0)} ms at +${((t.start - t0) / 1e6).toFixed(2)} s: ${t.self.map(([n, ms]) => `${n} ${ms.toFixed(0)}`).join(", ")}`);
    for (const [name, n, all] of t.functions) console.log(`      ${((100 * n) / Math.max(1, all)).toFixed(0)}% ${name}`);
    for (const [path, n, all] of t.stacks) console.log(`      stack ${((100 * n) / Math.max(1, all)).toFixed(0)}%: ${path}`);
    console.log(`      inclusive: ${t.inclusive.map(([name, n, all]) => `${((100 * n) / Math.max(1, all)).toFixed(0)}% ${name}`).join("; ")}`);
  }
}

/**
 * The main thread's time between the user-timing marks `from` and `to` (set with performance.mark): self time by
 * kind of work and by sampled function, so that the cost every frame pays shows, not only the longest tasks.
 */
export function busyBetween(trace, from, to) {
  const events = trace.traceEvents ?? trace;
  const main = mainThread(events);
  const mark = (name) => events.find((e) => e.name === name && (e.cat ?? "").includes("user_timing"))?.ts;
  const t0 = mark(from);
  const t1 = mark(to);
  if (!main || t0 === undefined || t1 === undefined) return null;
  const own = events.filter((e) => e.pid === main.pid && e.tid === main.tid && e.ph === "X" && e.dur !== undefined && e.ts >= t0 && e.ts < t1).sort((a, b) => a.ts - b.ts || b.dur - a.dur);
  const self = new Map();
  const stack = [];
  let busy = 0;
  for (const e of own) {
    while (stack.length && stack.at(-1).ts + stack.at(-1).dur <= e.ts) stack.pop();
    const parent = stack.at(-1);
    if (parent) self.set(parent.name, (self.get(parent.name) ?? 0) - e.dur);
    else busy += e.dur;
    self.set(e.name, (self.get(e.name) ?? 0) + e.dur);
    stack.push(e);
  }
  const samples = samplesOf(events, main).filter(([t]) => t >= t0 && t < t1);
  const bySelf = new Map();
  const inclusive = new Map();
  for (const [, s] of samples) {
    const top = s[0] ?? "(idle)";
    bySelf.set(top, (bySelf.get(top) ?? 0) + 1);
    for (const f of new Set(s)) if (!REACT_INTERNAL.test(f)) inclusive.set(f, (inclusive.get(f) ?? 0) + 1);
  }
  const top = (m, k) => [...m].sort((a, b) => b[1] - a[1]).slice(0, k);
  return {
    seconds: (t1 - t0) / 1e6,
    busyMs: busy / 1000,
    self: top(self, 14).map(([n, us]) => [n, us / 1000]),
    functions: top(bySelf, 20).map(([n, c]) => [n, c, samples.length]),
    inclusive: top(inclusive, 30).map(([n, c]) => [n, c, samples.length]),
  };
}

export function printBusy(b) {
  if (!b) return;
  console.log(`  main thread busy ${b.busyMs.toFixed(0)} ms of ${(b.seconds * 1000).toFixed(0)} ms: ${b.self.map(([n, ms]) => `${n} ${ms.toFixed(0)}`).join(", ")}`);
  console.log(`    self: ${b.functions.map(([n, c, all]) => `${((100 * c) / Math.max(1, all)).toFixed(1)}% ${n}`).join("; ")}`);
  console.log(`    inclusive: ${b.inclusive.map(([n, c, all]) => `${((100 * c) / Math.max(1, all)).toFixed(1)}% ${n}`).join("; ")}`);
}
