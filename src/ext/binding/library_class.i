// The proxy class: a Tarnwick.CPKCS11Lib whose methods include the
// companion's calls, one mixin per family. Made, loaded and destroyed like
// the main module's; either module's functions accept it.
%pythoncode %{
class CPKCS11Lib(_InitializeCalls, _InterfaceCalls, _MessageCalls, _V240Calls, _LockRelease, Tarnwick.CPKCS11Lib):
    pass
%}
