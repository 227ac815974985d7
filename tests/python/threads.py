"""Thread harnesses for the Processor and Vad tests: whether the calls of two
objects on two threads overlap in time (the interpreter lock is given up for
the native call), and which calls fail while another thread's call holds the
object (the borrow guard)."""

import pathlib
import sys
import threading
import time


def thread_names():
    """The names of this process's threads. A thread that ends while they are read
    is left out: Linux answers ENOENT or ESRCH for its entry."""
    names = []
    for task in pathlib.Path("/proc/self/task").iterdir():
        try:
            names.append(pathlib.Path(task, "comm").read_text().strip())
        except (FileNotFoundError, ProcessLookupError):
            pass
    return names


def settled_thread_count(name, count, timeout=2.0):
    """How many threads are named `name`, once that is `count` or `timeout` seconds
    have passed. A joined thread can stay listed for a moment: the kernel wakes the
    joining thread before it removes the ended one."""
    deadline = time.monotonic() + timeout
    while (found := thread_names().count(name)) != count and time.monotonic() < deadline:
        time.sleep(0.01)
    return found


def overlapping_calls(make, rounds=3, seconds=0.5):
    """Runs process() calls on each of two threads, each thread on its own (object,
    audio) from `make()`: at least `rounds` calls, and more until `seconds` have
    passed since the thread set out, so that calls of a cheap model (a millisecond
    each) still meet those of a thread the system woke late. Returns the pairs of
    call spans, one from each thread, that overlap in time, and all the spans."""
    spans = {0: [], 1: []}
    barrier = threading.Barrier(2)

    def run(index):
        engine, audio = make()
        barrier.wait()
        until = time.perf_counter_ns() + int(seconds * 1e9)
        while len(spans[index]) < rounds or time.perf_counter_ns() < until:
            start = time.perf_counter_ns()
            engine.process(audio)
            spans[index].append((start, time.perf_counter_ns()))

    # With a switch interval this long the interpreter never takes the lock from
    # a running thread: the other thread runs only where the lock is given up.
    # Held for whole calls, the calls of the two threads could only follow one
    # another; released, a call of one thread starts while one of the other runs.
    interval = sys.getswitchinterval()
    sys.setswitchinterval(1000.0)
    try:
        threads = [threading.Thread(target=run, args=(i,)) for i in range(2)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    finally:
        sys.setswitchinterval(interval)
    return [(a, b) for a in spans[0] for b in spans[1] if a[0] < b[1] and b[0] < a[1]], spans


def failures_while_busy(busy, calls, each_round=None, timeout=60):
    """Keeps `busy()` running on a worker thread and tries each of `calls`
    (name -> callable) until every one has raised RuntimeError or `timeout`
    seconds have passed; `each_round()`, when given, runs after every round of
    tries. Returns name -> message of the calls that failed."""
    stop = threading.Event()
    started = threading.Event()

    def keep_busy():
        while not stop.is_set():
            started.set()
            busy()

    worker = threading.Thread(target=keep_busy)
    worker.start()
    seen = {}
    try:
        started.wait()
        deadline = time.monotonic() + timeout
        while len(seen) < len(calls) and time.monotonic() < deadline:
            for name, call in calls.items():
                if name in seen:
                    continue
                try:
                    call()
                except RuntimeError as error:
                    seen[name] = str(error)
            if each_round is not None:
                each_round()
            time.sleep(0.001)
    finally:
        stop.set()
        worker.join()
    return seen
