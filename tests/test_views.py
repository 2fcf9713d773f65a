"""Views and destroyed objects: no script object reaches memory that is gone.

Element views of a ckattrlist, nested versions of the information records and
box views keep their owner alive and refuse to be used once their memory is
gone; a proxy whose native object was destroyed meets the null-object error;
stepping an iterator returns the object that owns it."""
import gc

import pytest

import Tarnwick as tw
import TarnwickExt
import _Tarnwick

PTRDIFF_MIN = -(2**63)


def attr(type_=0x11, value=b"v"):
    a = tw.CK_ATTRIBUTE_SMART()
    a.SetBin(type_, value)
    return a


def grow(t):
    for _ in range(64):
        t.append(attr())


def shrink(t):
    t.pop_back()


def clear(t):
    t.clear()


def reassign(t):
    t[:] = [attr() for _ in range(64)]


def swap(t):
    t.swap(tw.ckattrlist(2))


def destroy(t):
    _Tarnwick.delete_ckattrlist(t)


MOVED = "ckattrlist element: its list moved its storage (it grew or was reassigned), so the element is no longer at this address"
REMOVED = "ckattrlist element: it was removed from its list"
DIED = "ckattrlist element: its list was destroyed"


def uses(view):
    """Ways a script uses an element view: methods, flat functions with the
    proxy or its bare object, arguments of other entries and templates."""
    return [
        lambda: view.GetType(),
        lambda: view.SetNum(0x100, 1),
        lambda: _Tarnwick.CK_ATTRIBUTE_SMART_GetLen(view.this),
        lambda: tw.ckattrlist().append(view),
        lambda: tw.ckattrlist([view]),
        lambda: tw.ckattrlist(1).__setitem__(0, view),
        lambda: tw.CK_ATTRIBUTE_SMART().SetList(0x40000211, [view]),
    ]


@pytest.mark.parametrize("change, message", [
    (grow, MOVED), (reassign, MOVED), (swap, MOVED),
    (shrink, REMOVED), (clear, REMOVED), (destroy, DIED),
], ids=lambda x: getattr(x, "__name__", "msg"))
@pytest.mark.parametrize("use", range(7))
def test_element_view_refuses_once_its_element_is_gone(change, message, use):
    t = tw.ckattrlist([attr(1), attr(2)])
    view = t[1]
    change(t)
    with pytest.raises(ValueError) as failure:
        uses(view)[use]()
    # A sequence conversion adds where in the sequence it failed.
    assert str(failure.value).startswith(message)


@pytest.mark.parametrize("read", [lambda t: t[0], lambda t: t.front(), lambda t: t.back()])
def test_element_view_stays_usable_while_its_element_is_in_place(read):
    t = tw.ckattrlist(1)
    t.reserve(8)
    view = read(t)
    t[0] = attr(0x3, b"abc")  # replaced in place: the view sees the new value
    t.append(attr())  # within the reserved room: nothing moved
    assert view.GetType() == 0x3
    view.SetNum(0x100, 7)
    assert t[0].GetNum() == 7


def test_element_view_keeps_its_list_alive_through_its_bare_object():
    t = tw.ckattrlist([attr(0x5, b"xyz")])
    bare = t[0].this
    del t
    gc.collect()
    assert _Tarnwick.CK_ATTRIBUTE_SMART_GetType(bare) == 0x5
    assert bytes(_Tarnwick.CK_ATTRIBUTE_SMART_GetBin(bare)) == b"xyz"


def test_element_view_destructor_releases_nothing_and_keeps_the_view():
    t = tw.ckattrlist([attr(0x6)])
    view = t[0]
    assert _Tarnwick.delete_CK_ATTRIBUTE_SMART(view) is None
    assert view.GetType() == 0x6


@pytest.mark.parametrize("record, field", [
    ("CK_INFO", "cryptokiVersion"), ("CK_INFO", "libraryVersion"),
    ("CK_SLOT_INFO", "hardwareVersion"), ("CK_SLOT_INFO", "firmwareVersion"),
    ("CK_TOKEN_INFO", "hardwareVersion"), ("CK_TOKEN_INFO", "firmwareVersion"),
])
def test_version_view_keeps_its_record_alive_and_refuses_once_destroyed(record, field):
    version = getattr(getattr(tw, record)(), field)  # the record is a temporary
    gc.collect()
    assert (version.major, version.minor) == (0, 0)
    owner = getattr(tw, record)()
    version = getattr(owner, field)
    getattr(_Tarnwick, "delete_" + record)(owner)
    with pytest.raises(ValueError, match="^nested record: the record it belongs to was destroyed$"):
        version.major


@pytest.mark.parametrize("box", ["CK_SESSION_HANDLE", "CK_OBJECT_HANDLE", "CK_EXTRACT_PARAMS"])
def test_box_views_keep_the_box_alive_and_refuse_once_destroyed(box):
    b = getattr(tw, box)()
    b.assign(42)
    pointer = b.cast()
    other = tw.CK_OBJECT_HANDLE.frompointer(pointer)
    del b
    gc.collect()
    assert other.value() == 42
    again = tw.CK_SESSION_HANDLE.frompointer(other)  # a view of a view lives in the box too
    b = getattr(tw, box)()
    pointer = b.cast()
    getattr(_Tarnwick, "delete_" + box)(b)
    with pytest.raises(ValueError, match="^box view: the box it addresses was destroyed$"):
        tw.CK_OBJECT_HANDLE.frompointer(pointer)
    assert again.value() == 42


def test_slot_event_box_comes_back_as_a_view(lib, mock_provider, provider_paths):
    assert _Tarnwick.CPKCS11Lib_Load(lib, provider_paths.mock) == 0
    box = tw.CK_SESSION_HANDLE()
    rv, slot = _Tarnwick.CPKCS11Lib_C_WaitForSlotEvent(lib, 0, box)
    _Tarnwick.delete_CK_SESSION_HANDLE(box)
    with pytest.raises(ValueError, match="^box view: the box it addresses was destroyed$"):
        tw.CK_OBJECT_HANDLE.frompointer(slot)
    _Tarnwick.CPKCS11Lib_Unload(lib)


DESTROYED = [
    ("CK_SESSION_HANDLE", lambda o: o.value(), "CK_SESSION_HANDLE_value", "CK_SESSION_HANDLE *"),
    ("CK_SESSION_HANDLE", lambda o: o.assign(1), "CK_SESSION_HANDLE_assign", "CK_SESSION_HANDLE *"),
    ("CK_SESSION_HANDLE", lambda o: o.cast(), "CK_SESSION_HANDLE_cast", "CK_SESSION_HANDLE *"),
    ("CPKCS11Lib", lambda o: o.Unload(), "CPKCS11Lib_Unload", "CPKCS11Lib *"),
    ("CPKCS11Lib", lambda o: o.C_GetInfo(tw.CK_INFO()), "CPKCS11Lib_C_GetInfo", "CPKCS11Lib *"),
    ("CK_MECHANISM", lambda o: setattr(o, "mechanism", 1), "CK_MECHANISM_mechanism_set", "CK_MECHANISM *"),
    ("CK_INFO", lambda o: o.GetManufacturerID(), "CK_INFO_GetManufacturerID", "CK_INFO *"),
    ("ckbytelist", lambda o: o.append(1), "ckbytelist_append", "std::vector< unsigned char > *"),
    ("ckbytelist", lambda o: len(o), "ckbytelist___len__", "std::vector< unsigned char > const *"),
    ("CK_ATTRIBUTE_SMART", lambda o: o.GetType(), "CK_ATTRIBUTE_SMART_GetType", "CK_ATTRIBUTE_SMART const *"),
]


@pytest.mark.parametrize("kind, use, symbol, type_text", DESTROYED, ids=[d[2] for d in DESTROYED])
def test_destroyed_object_meets_the_null_object_error(kind, use, symbol, type_text):
    obj = getattr(tw, kind)()
    getattr(_Tarnwick, "delete_" + kind)(obj)
    with pytest.raises(ValueError) as failure:
        use(obj)
    assert str(failure.value) == f"invalid null reference in method '{symbol}', argument 1 of type '{type_text}'"
    assert getattr(_Tarnwick, "delete_" + kind)(obj) is None  # destroying again does nothing


def test_destroyed_list_is_refused_by_the_companion_module():
    b = tw.ckbytelist(b"abc")
    _Tarnwick.delete_ckbytelist(b)
    with pytest.raises(ValueError, match="invalid null reference in method 'ckbytelist_bytes'"):
        TarnwickExt.ckbytelist_bytes(b)


def test_destroyed_list_as_an_output_argument(lib):
    out = tw.ckbytelist()
    _Tarnwick.delete_ckbytelist(out)
    with pytest.raises(ValueError, match="invalid null reference in method 'CPKCS11Lib_C_GenerateRandom'"):
        _Tarnwick.CPKCS11Lib_C_GenerateRandom(lib, tw.CK_SESSION_HANDLE(), out)


STEPS = [
    lambda it: it.incr(),
    lambda it: it.decr(0),
    lambda it: it.advance(1),
    lambda it: it.__iadd__(1),
    lambda it: it.__isub__(-1),
]


@pytest.mark.parametrize("step", STEPS, ids=["incr", "decr", "advance", "iadd", "isub"])
def test_stepping_an_iterator_returns_the_object_that_owns_it(step):
    t = tw.ckulonglist([1, 2, 3])
    it = t.begin()
    stepped = step(it)
    assert stepped is it
    assert it.this.own()
    alias = it
    it = None
    gc.collect()
    assert alias.value() in (1, 2)


def test_in_place_steps_keep_the_iterator_usable():
    t = tw.ckulonglist([1, 2, 3])
    it = t.begin()
    other = it
    it += 2
    it -= 1
    assert other is it and other.value() == 2


@pytest.mark.parametrize("step", [
    lambda it: it.advance(PTRDIFF_MIN),
    lambda it: it.__iadd__(PTRDIFF_MIN),
    lambda it: it.__isub__(PTRDIFF_MIN),
    lambda it: _Tarnwick.SwigPyIterator___add__(it, PTRDIFF_MIN),
    lambda it: it - PTRDIFF_MIN,
], ids=["advance", "iadd", "isub", "add", "sub"])
def test_most_negative_step_stops_the_iteration(step):
    t = tw.ckulonglist([1, 2, 3])
    it = t.begin()
    # __add__ is an operator entry: its failure reads as NotImplemented.
    try:
        result = step(it)
    except StopIteration:
        result = NotImplemented
    assert result is NotImplemented


@pytest.mark.parametrize("make", [lambda t: t.iterator(), lambda t: t.begin(), lambda t: t.rbegin(),
                                  lambda t: iter(t)], ids=["iterator", "begin", "rbegin", "iter"])
def test_an_iterator_stops_once_its_container_was_destroyed(make):
    t = tw.ckulonglist([1, 2, 3])
    it = make(t)
    copy = it.copy() if hasattr(it, "copy") else it
    _Tarnwick.delete_ckulonglist(t)
    for i in (it, copy):
        with pytest.raises(StopIteration):
            next(i)
