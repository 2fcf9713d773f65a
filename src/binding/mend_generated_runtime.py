"""Mends faults of the SWIG 4.1.1 runtime in the generated wrapper.

The runtime is emitted into the wrapper as fixed text, and the build pins
that SWIG release, so each mend replaces one exact passage; a passage that is
not found exactly once stops the build instead of leaving a fault in place.

- A proxy object appended to its own chain made every walk of the chain
  endless (argument conversion looped forever, repr recursed until the stack
  ran out); appending also dropped the appended object's chain without
  releasing it.
- An attribute "this" that leads back to its own object made the lookup of
  the native object recurse until the stack ran out.
- The representation of a chain recursed once per chained object, and so
  did its release.
- A sequence converted into a list argument leaked the new list whenever one
  of its items failed to convert.
- A proxy kept its address after its native object was destroyed through
  its destructor entry, and every later use read released memory. The
  destroying conversion now clears the address, so later uses meet the
  module's null-object error.
- Views (a list element, a nested record, a box seen through another type)
  were bare addresses into memory another object owns. A script object now
  has room for the object it lives in, which it keeps alive, and for a check
  that every conversion runs first: a view whose memory is gone (its list
  moved its storage, its owner was destroyed) raises ValueError saying what
  happened, and that error is not replaced by the message of the argument.
  The same room holds the objects whose memory the pointer fields of a
  record borrow, released with the record.

Beyond the runtime, every wrapper function begins with the record of its
life on its thread (calls_in_flight.i), so that an object destroyed
explicitly while a wrapper may still use it is kept until that wrapper has
returned.

    python3 mend_generated_runtime.py Tarnwick_wrap.cxx
"""
import re
import sys

MENDS = [
    (
        "appending to a chain",
        """  ((SwigPyObject *)next)->next = sobj->next;
  sobj->next = next;
  Py_INCREF(next);
""",
        """  {
    PyObject *p;
    for (p = v; p; p = ((SwigPyObject *)p)->next) {
      if (p == next) {
        PyErr_SetString(PyExc_ValueError, "Attempt to append a SwigPyObject to its own chain");
        return NULL;
      }
    }
  }
  Py_XDECREF(((SwigPyObject *)next)->next);
  ((SwigPyObject *)next)->next = sobj->next;
  sobj->next = next;
  Py_INCREF(next);
""",
    ),
    (
        "looking up 'this'",
        """    return SWIG_Python_GetSwigThis(obj);
""",
        """    SwigPyObject *found = 0;
    if (Py_EnterRecursiveCall(" while looking up the attribute 'this'") == 0) {
      found = SWIG_Python_GetSwigThis(obj);
      Py_LeaveRecursiveCall();
    } else {
      PyErr_Clear();
    }
    return found;
""",
    ),
    (
        "the representation of a chain",
        """    PyObject *nrep = SwigPyObject_repr((SwigPyObject *)v->next);
""",
        """    PyObject *nrep = 0;
    if (Py_EnterRecursiveCall(" in the representation of a SwigPyObject chain") == 0) {
      nrep = SwigPyObject_repr((SwigPyObject *)v->next);
      Py_LeaveRecursiveCall();
    }
""",
    ),
]


MENDS.append((
    "releasing a chain",
    """  Py_XDECREF(next);
#ifdef SWIGPYTHON_BUILTIN
  Py_XDECREF(sobj->dict);
""",
    """  while (next) {
    /* An object about to go gives up its own tail first, so that releasing
       a chain takes a loop, not one level of recursion per object. */
    PyObject *following = 0;
    if (Py_REFCNT(next) == 1) {
      following = ((SwigPyObject *)next)->next;
      ((SwigPyObject *)next)->next = 0;
    }
    Py_DECREF(next);
    next = following;
  }
#ifdef SWIGPYTHON_BUILTIN
  Py_XDECREF(sobj->dict);
""",
))

MENDS.append((
    "converting a sequence",
    "\t    sequence *pseq = new sequence();\n\t    assign(swigpyseq, pseq);\n",
    "\t    sequence *pseq = new sequence();\n"
    "\t    try {\n"
    "\t      assign(swigpyseq, pseq);\n"
    "\t    } catch (...) {\n"
    "\t      tarnwick_wipe_items(pseq);\n"
    "\t      delete pseq;\n"
    "\t      throw;\n"
    "\t    }\n",
))

# The items converted so far may be a PIN's or a key's bytes: the list gets
# room for every item first (up to a bound: a sequence may claim any length),
# and a byte list that must grow past it moves to a larger buffer by hand,
# wiping the one it leaves, since growing by itself would release buffers
# holding those bytes. A byte list that fails halfway is wiped before it is
# released.
MENDS.append((
    "filling a sequence",
    """  template <class SwigPySeq, class Seq>
  inline void
  assign(const SwigPySeq& swigpyseq, Seq* seq) {
    // seq->assign(swigpyseq.begin(), swigpyseq.end()); // not used as not always implemented
    typedef typename SwigPySeq::value_type value_type;
    typename SwigPySeq::const_iterator it = swigpyseq.begin();
    for (;it != swigpyseq.end(); ++it) {
      seq->insert(seq->end(),(value_type)(*it));
    }
  }
""",
    """  template <class Seq>
  inline void tarnwick_wipe_items(Seq *) {}
  // The module's own wipe (provider_calls.h, which the common helpers
  // include ahead of the runtime's sequence code).
  inline void tarnwick_wipe_items(std::vector<unsigned char> *seq) { tarnwick::wipe_secret(*seq); }
  template <class Seq>
  inline void tarnwick_make_room(Seq *) {}
  inline void tarnwick_make_room(std::vector<unsigned char> *seq) {
    if (seq->size() < seq->capacity()) return;
    std::vector<unsigned char> larger;
    larger.reserve(seq->capacity() ? 2 * seq->capacity() : 64);
    larger.assign(seq->begin(), seq->end());
    tarnwick_wipe_items(seq);
    seq->swap(larger);
  }

  template <class SwigPySeq, class Seq>
  inline void
  assign(const SwigPySeq& swigpyseq, Seq* seq) {
    // seq->assign(swigpyseq.begin(), swigpyseq.end()); // not used as not always implemented
    typedef typename SwigPySeq::value_type value_type;
    const size_t bound = (size_t(16) << 20) / sizeof(typename Seq::value_type);
    const Py_ssize_t claimed = swigpyseq.size();
    if (claimed > 0) seq->reserve((size_t)claimed < bound ? (size_t)claimed : bound);
    typename SwigPySeq::const_iterator it = swigpyseq.begin();
    for (;it != swigpyseq.end(); ++it) {
      tarnwick_make_room(seq);
      seq->insert(seq->end(),(value_type)(*it));
    }
  }
""",
))

# The room of a script object for its owner, its view check and what it
# borrows. Objects of another SWIG module sharing the type table lack it,
# which their type's size tells.
MENDS.append((
    "the room of a script object",
    """#ifdef SWIGPYTHON_BUILTIN
  PyObject *dict;
#endif
} SwigPyObject;
""",
    """#ifdef SWIGPYTHON_BUILTIN
  PyObject *dict;
#endif
  PyObject *tarnwick_owner;
  const char *(*tarnwick_check)(PyObject *owner, void *ptr);
  PyObject *tarnwick_held;
} SwigPyObject;

/* Destroying conversion: the object stops addressing what it owned. */
#define TARNWICK_POINTER_DESTROY 0x100

SWIGRUNTIMEINLINE SwigPyObject *
tarnwick_extended(SwigPyObject *sobj) {
  return sobj && Py_TYPE(sobj)->tp_basicsize >= (Py_ssize_t)sizeof(SwigPyObject) ? sobj : 0;
}

/* What happened to a view whose memory is gone; null for any other object. */
SWIGRUNTIMEINLINE const char *
tarnwick_view_gone(SwigPyObject *sobj) {
  SwigPyObject *ext = tarnwick_extended(sobj);
  return ext && ext->tarnwick_check ? ext->tarnwick_check(ext->tarnwick_owner, sobj->ptr) : 0;
}
""",
))

MENDS.append((
    "a new script object",
    """    sobj->next = 0;
#ifdef SWIGPYTHON_BUILTIN
    sobj->dict = 0;
#endif
    if (own == SWIG_POINTER_OWN) {""",
    """    sobj->next = 0;
#ifdef SWIGPYTHON_BUILTIN
    sobj->dict = 0;
#endif
    sobj->tarnwick_owner = 0;
    sobj->tarnwick_check = 0;
    sobj->tarnwick_held = 0;
    if (own == SWIG_POINTER_OWN) {""",
))

MENDS.append((
    "releasing what a script object holds",
    """#ifdef SWIGPYTHON_BUILTIN
  Py_XDECREF(sobj->dict);
#endif
  PyObject_DEL(v);""",
    """#ifdef SWIGPYTHON_BUILTIN
  Py_XDECREF(sobj->dict);
#endif
  Py_XDECREF(sobj->tarnwick_held);
  Py_XDECREF(sobj->tarnwick_owner);
  PyObject_DEL(v);""",
))

MENDS.append((
    "converting a view or a destroyed object",
    """  if (sobj) {
    if (((flags & SWIG_POINTER_RELEASE) == SWIG_POINTER_RELEASE) && !sobj->own) {
      res = SWIG_ERROR_RELEASE_NOT_OWNED;
    } else {
      if (own)
        *own = *own | sobj->own;
      if (flags & SWIG_POINTER_DISOWN) {
        sobj->own = 0;
      }""",
    """  if (sobj) {
    SwigPyObject *ext = tarnwick_extended(sobj);
    const char *gone = tarnwick_view_gone(sobj);
    if (gone) {
      PyErr_SetString(PyExc_ValueError, gone);
      tarnwick_error_kept = 1;
      if (ptr) *ptr = 0;
      return SWIG_ERROR;
    }
    if (((flags & SWIG_POINTER_RELEASE) == SWIG_POINTER_RELEASE) && !sobj->own) {
      res = SWIG_ERROR_RELEASE_NOT_OWNED;
    } else {
      if (own)
        *own = *own | sobj->own;
      if ((flags & TARNWICK_POINTER_DESTROY) && (sobj->own & SWIG_POINTER_OWN)) {
        sobj->ptr = 0;
        if (ext) Py_CLEAR(ext->tarnwick_held);
      }
      if (flags & SWIG_POINTER_DISOWN) {
        sobj->own = 0;
      }""",
))

# A view's error, once raised by the conversion, is what the script sees:
# the wrapper's own message for the failed argument would hide it.
MENDS.append((
    "keeping a view's error (type errors)",
    """SWIGRUNTIME void
SWIG_Python_RaiseOrModifyTypeError(const char *message)
{
""",
    """static int tarnwick_error_kept = 0;

SWIGRUNTIME void
SWIG_Python_RaiseOrModifyTypeError(const char *message)
{
  if (tarnwick_error_kept) {
    tarnwick_error_kept = 0;
    if (PyErr_Occurred()) return;
  }
""",
))

MENDS.append((
    "keeping a view's error (other errors)",
    """SWIG_Python_SetErrorMsg(PyObject *errtype, const char *msg) {
  SWIG_PYTHON_THREAD_BEGIN_BLOCK;
  PyErr_SetString(errtype, msg);
""",
    """SWIG_Python_SetErrorMsg(PyObject *errtype, const char *msg) {
  SWIG_PYTHON_THREAD_BEGIN_BLOCK;
  if (tarnwick_error_kept) {
    tarnwick_error_kept = 0;
    if (PyErr_Occurred()) {
      SWIG_PYTHON_THREAD_END_BLOCK;
      return;
    }
  }
  PyErr_SetString(errtype, msg);
""",
))

# The opening of a wrapper function: those the module's table names, the
# overloads their dispatchers call, and the dispatchers, whose checks of
# the arguments can run a script's code too.
WRAPPER_START = re.compile(r"^(SWIGINTERN PyObject \*_wrap_\w+\(PyObject \*self, .*\) \{\n)", re.M)


def main(path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    for name, old, new in MENDS:
        found = text.count(old)
        if found != 1:
            sys.exit(f"{path}: the passage for {name} occurs {found} times, expected once")
        text = text.replace(old, new)
    text, wrappers = WRAPPER_START.subn(r"\1  tarnwick_binding::InFlight tarnwick_in_flight;\n", text)
    if wrappers < 10:
        sys.exit(f"{path}: {wrappers} wrapper functions found to open with their record of running")
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    main(sys.argv[1])
