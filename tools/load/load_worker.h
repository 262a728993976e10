// An nvx-load worker: one process, one engine, one account, its share of the logins; it reads its job
// on standard input and reports on standard output (worker_protocol.h). It ends when its parent is gone
// (the parent's death signal, or a failed write to it), removing its own folder when the job says so.
#ifndef NVX_TOOLS_LOAD_WORKER_H
#define NVX_TOOLS_LOAD_WORKER_H

namespace load {

// The worker's main: its exit status.
int WorkerMain();

}  // namespace load

#endif  // NVX_TOOLS_LOAD_WORKER_H
