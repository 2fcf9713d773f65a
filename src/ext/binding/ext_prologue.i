// What the imported typemaps call, emitted into this module as well.
%fragment("tarnwick_common_helpers");
%fragment("tarnwick_shadow_instance");
