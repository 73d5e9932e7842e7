require "test_helper"
require "KorvaneRubyExtension"
require "KorvaneBoundaryTest"

class BoundaryTest < Minitest::Test
  B = KorvaneBoundaryTest

  class StopWait < StandardError; end

  def setup
    Thread.report_on_exception = false
  end

  def teardown
    assert_equal 0, B.live_objects, "a C++ object outlived its call"
  end

  # Waits, boundedly, until the condition holds; fails instead of hanging.
  def eventually(what)
    2000.times do
      return if yield
      sleep 0.005
    end
    flunk "never happened: #{what}"
  end

  def test_the_interpreters_conversion_error_arrives_unchanged
    error = assert_raises(TypeError) { B.convert_unsigned(nil) }
    assert_equal "no implicit conversion from nil to integer", error.message
    assert_equal 0, B.live_objects
  end

  def test_an_error_raised_in_ruby_below_a_call_is_the_same_object
    raised = RuntimeError.new("from the block")
    caught = assert_raises(RuntimeError) { B.yield_with_live_objects { raise raised } }
    assert_same raised, caught
    assert_equal :thrown, catch(:tag) { B.yield_with_live_objects { throw :tag, :thrown } }
  end

  def test_ids_follow_rubys_32_bit_unsigned_rule
    assert_equal 4294967295, B.convert_unsigned(-1)
    assert_equal 4294967295, B.convert_unsigned(2**32 - 1)
    assert_equal 7, B.convert_unsigned(7.9)
    assert_raises(RangeError) { B.convert_unsigned(2**32) }
    assert_raises(TypeError) { B.convert_unsigned(nil) }
    assert_raises(TypeError) { B.convert_unsigned("12") }
    assert_equal(-2**31, B.convert_integer(-2**31))
    assert_raises(RangeError) { B.convert_integer(2**31) }
  end

  def test_cpp_exceptions_become_ruby_exceptions
    cases = [
      ["KVIOError", "100% lost %s %d", KVIOError, "100% lost %s %d"],
      ["ArgumentError", "bad", ArgumentError, "bad"],
      ["std", "boom", KVUnknownException, "throw_cpp: boom"],
      ["other", "ignored", KVUnknownException, "throw_cpp: unknown error"],
    ]
    cases.each do |kind, message, error_class, expected|
      error = assert_raises(error_class, kind) { B.throw_cpp(kind, message) }
      assert_equal expected, error.message, kind
      assert_equal Encoding::UTF_8, error.message.encoding
    end
  end

  def test_strings_in_and_out
    assert_equal "Café", B.convert_string("Café".encode("ISO-8859-1"))
    assert_equal "Café", B.convert_string("Café".encode("UTF-16LE"))
    assert_equal "a\0b", B.convert_string("a\0b")
    assert_equal Encoding::UTF_8, B.convert_string("x".b).encoding
    assert_raises(EncodingError) { B.convert_string("\x81".dup.force_encoding("Windows-1252")) }
    assert_raises(TypeError) { B.convert_string(:symbol) }
  end

  def test_a_path_with_a_zero_byte_or_invalid_utf8_is_refused
    assert_equal "/tmp/Café.tif", B.convert_path("/tmp/Café.tif")
    assert_raises(ArgumentError) { B.convert_path("a.tif\0x") }
    assert_raises(ArgumentError) { B.convert_path("a\xFF.tif".b) }
    assert_raises(ArgumentError) { B.convert_path("\xED\xA0\x80".b) }
  end

  def test_a_wait_lets_other_threads_run
    waiter = Thread.new { B.wait_for_release(30) }
    eventually("the wait starts") { B.waiting? }
    B.release
    assert_equal :released, waiter.value
  end

  def test_thread_raise_cancels_a_wait
    waiter = Thread.new { B.wait_for_release(30) }
    eventually("the wait starts") { B.waiting? }
    waiter.raise(StopWait, "stop")
    assert_raises(StopWait) { waiter.join(30) }
    assert_equal :cancelled, B.last_wait_outcome
    refute B.waiting?
  end

  # A second caller waits for the plug-in lock without the interpreter lock, and gets in only
  # after the first call is done.
  def test_module_functions_run_one_at_a_time
    B.take_events
    waiter = Thread.new { B.wait_for_release(30) }
    eventually("the wait starts") { B.waiting? }
    second = Thread.new { B.record_event("second call") }
    eventually("the second call blocks") { second.status == "sleep" }
    B.release
    assert_equal :released, waiter.value
    second.join(30)
    assert_equal ["wait ended", "second call"], B.take_events
  end

  def test_thread_raise_reaches_a_caller_waiting_for_the_lock
    waiter = Thread.new { B.wait_for_release(30) }
    eventually("the wait starts") { B.waiting? }
    second = Thread.new { B.record_event("never") }
    eventually("the second call blocks") { second.status == "sleep" }
    second.raise(StopWait)
    assert_raises(StopWait) { second.join(30) }
    B.release
    assert_equal :released, waiter.value
    refute_includes B.take_events, "never"
  end
end
