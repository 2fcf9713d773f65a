"""Mends three faults of the SWIG 4.1.1 runtime in the generated wrapper.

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

    python3 mend_generated_runtime.py Tarnwick_wrap.cxx
"""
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
    "\t      delete pseq;\n"
    "\t      throw;\n"
    "\t    }\n",
))


def main(path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    for name, old, new in MENDS:
        found = text.count(old)
        if found != 1:
            sys.exit(f"{path}: the passage for {name} occurs {found} times, expected once")
        text = text.replace(old, new)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    main(sys.argv[1])
