// The text methods return byte strings; scripts get them decoded from UTF-8
// with invalid bytes dropped, so reading a record's text never fails.
%typemap(out) std::string %{
  $result = PyUnicode_Decode($1.data(), static_cast<Py_ssize_t>($1.size()), "utf-8", "ignore");
%}
