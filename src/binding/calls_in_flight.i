// Objects destroyed explicitly while a wrapper that may still use them runs.
//
// A wrapper converts its arguments to native addresses and uses them until it
// returns. Meanwhile a script can destroy one of those objects through its
// destructor entry: from another thread while a provider call runs with the
// interpreter lock released, or from a callback of its own that the argument
// conversion runs (an item's __index__, say). Destroying the native object at
// once would leave the running wrapper with a released address. Such a
// destroy takes the native object away from the script object at once (every
// later use meets the null-object error, as after any destroy) and hands it
// to a keeper, which releases it once every wrapper that was running when it
// was destroyed has returned.
//
// The running wrappers are kept in one list, each with its place in the
// order they began; a destroy that finds none running but its own is done
// at once. A kept object is released when the next wrapper begins, once no
// wrapper that began before its destroy still runs. A destroy through the
// last reference (the script object being released) is always done at once:
// a running wrapper holds a reference to each of its arguments.
//
// Both modules use the same list: the first one to start puts it into the
// interpreter's dictionary, and the other finds it there.
%fragment("tarnwick_calls_in_flight", "header") %{
#include <deque>
#include <utility>
#include <vector>

namespace tarnwick_binding {

// A running wrapper, on its own stack: wrappers begin and end with the
// interpreter lock held, so one list of them serves every thread. The list
// runs from the oldest to the newest, and a wrapper may end before older
// ones (threads interleave), so the oldest is always at its end.
struct RunningWrapper {
  RunningWrapper *newer;
  RunningWrapper *older;
  unsigned long long start;
};

// What the two modules share; the functions are those of the module that
// made it.
struct CallsInFlight {
  unsigned long layout;
  RunningWrapper *newest;
  RunningWrapper *oldest;
  unsigned long long started;
  bool pending;
  bool (*keep)(PyObject *keeper);
  void (*release_kept)();
};

namespace in_flight {

constexpr unsigned long kLayout = 2;
constexpr const char *kKey = "tarnwick.calls_in_flight";

struct Kept {
  PyObject *keeper;
  unsigned long long stamp;  // every wrapper that started up to this one must end first
};

// Never destroyed: a keeper may be released while the process ends.
struct State {
  std::deque<Kept> kept;
  bool releasing = false;
  CallsInFlight shared{};
};

inline State &state() {
  static State *s = new State();
  return *s;
}

inline bool keep(PyObject *keeper) {
  State &s = state();
  try {
    s.kept.push_back(Kept{keeper, s.shared.started});
  } catch (const std::bad_alloc &) {
    return false;
  }
  s.shared.pending = true;
  return true;
}

inline void release_kept() {
  State &s = state();
  if (s.releasing) return;
  s.releasing = true;
  std::vector<PyObject *> done;
  try {
    const RunningWrapper *oldest = s.shared.oldest;
    while (!s.kept.empty() && (!oldest || oldest->start > s.kept.front().stamp)) {
      done.push_back(s.kept.front().keeper);
      s.kept.pop_front();
    }
  } catch (const std::bad_alloc &) {
    // The rest waits for the next wrapper.
  }
  s.shared.pending = !s.kept.empty();
  // Each keeper's release runs the object's destructor entry.
  for (PyObject *keeper : done) Py_DECREF(keeper);
  s.releasing = false;
}

inline CallsInFlight *find_or_make() {
  PyObject *dict = PyInterpreterState_GetDict(PyInterpreterState_Get());
  PyObject *found = dict ? PyDict_GetItemString(dict, kKey) : 0;
  if (found) {
    auto *shared = static_cast<CallsInFlight *>(PyCapsule_GetPointer(found, kKey));
    if (shared && shared->layout == kLayout) return shared;
    PyErr_Clear();
  }
  State &s = state();
  s.shared = CallsInFlight{kLayout, 0, 0, 0, false, keep, release_kept};
  if (!found && dict) {
    PyObject *capsule = PyCapsule_New(&s.shared, kKey, 0);
    if (!capsule || PyDict_SetItemString(dict, kKey, capsule) < 0) PyErr_Clear();
    Py_XDECREF(capsule);
  }
  return &s.shared;
}

}  // namespace in_flight

// Set when the module starts, before any wrapper runs.
static CallsInFlight *calls_in_flight = 0;

// The life of one wrapper; every wrapper begins with one.
class InFlight {
 public:
  InFlight() {
    CallsInFlight &c = *calls_in_flight;
    self_.newer = 0;
    self_.older = c.newest;
    self_.start = ++c.started;
    (c.newest ? c.newest->newer : c.oldest) = &self_;
    c.newest = &self_;
    if (c.pending) c.release_kept();
  }
  ~InFlight() {
    CallsInFlight &c = *calls_in_flight;
    (self_.newer ? self_.newer->older : c.newest) = self_.older;
    (self_.older ? self_.older->newer : c.oldest) = self_.newer;
  }
  // Whether any other wrapper began since this one (on this thread, a
  // callback of the argument conversion; or another thread's).
  bool others_began() const { return calls_in_flight->started != self_.start; }
  InFlight(const InFlight &) = delete;
  InFlight &operator=(const InFlight &) = delete;

 private:
  RunningWrapper self_;
};

// Whether the object is a view whose memory is gone; the error is set.
inline bool view_gone(PyObject *input) {
  const char *gone = tarnwick_view_gone(SWIG_Python_GetSwigThis(input));
  if (!gone) return false;
  PyErr_SetString(PyExc_ValueError, gone);
  return true;
}

// A destructor entry's object while a wrapper that may use it runs: the
// script object gives up its native object (and what it holds alive for it)
// to a keeper. False when the destroy is to be done at once.
inline bool kept_for_calls_in_flight(PyObject *input, swig_type_info *type) {
  if (Py_REFCNT(input) == 0) return false;
  SwigPyObject *sobj = SWIG_Python_GetSwigThis(input);
  if (!sobj || !sobj->ptr || !(sobj->own & SWIG_POINTER_OWN)) return false;
  // The destructor entry itself is the newest wrapper.
  CallsInFlight *shared = calls_in_flight;
  if (!shared->newest || !shared->newest->older) return false;
  void *native = 0;
  int own = 0;
  if (!SWIG_IsOK(SWIG_Python_ConvertPtrAndOwn(input, &native, type, 0, &own)) || !native ||
      !(own & SWIG_POINTER_OWN)) {
    return false;
  }
  PyObject *keeper = SwigPyObject_New(native, type, SWIG_POINTER_OWN);
  if (!keeper) {
    PyErr_Clear();
    return false;
  }
  SwigPyObject *from = tarnwick_extended(sobj), *to = tarnwick_extended(reinterpret_cast<SwigPyObject *>(keeper));
  if (from && to) std::swap(from->tarnwick_held, to->tarnwick_held);
  void *gone = 0;
  SWIG_Python_ConvertPtrAndOwn(input, &gone, type, SWIG_POINTER_DISOWN | TARNWICK_POINTER_DESTROY, 0);
  // No memory to keep it: destroyed now, as before.
  if (!shared->keep(keeper)) Py_DECREF(keeper);
  return true;
}

}  // namespace tarnwick_binding
%}

%define %tarnwick_calls_in_flight()
%fragment("tarnwick_calls_in_flight");
%init %{
  tarnwick_binding::calls_in_flight = tarnwick_binding::in_flight::find_or_make();
%}
%enddef

