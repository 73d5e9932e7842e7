require "test_helper"
require "KorvaneRubyExtension"
require "digest/md5"

class MD5Test < Minitest::Test
  # RFC 1321, appendix A.5.
  RFC_SUITE = {
    "" => "d41d8cd98f00b204e9800998ecf8427e",
    "a" => "0cc175b9c0f1b6a831c399e269772661",
    "abc" => "900150983cd24fb0d6963f7d28e17f72",
    "message digest" => "f96b697d7cb7938d525a2f31aaf161d0",
    "abcdefghijklmnopqrstuvwxyz" => "c3fcd3d76192e4007dfb496cca67e13b",
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789" =>
      "d174ab98d277d9f5a5611c2c9f419d9f",
    "1234567890" * 8 => "57edf4a22be3c955ac49da2e2107b67a",
  }.freeze

  def md5(text)
    KorvaneRubyExtension.MD5Transform(text)
  end

  def test_rfc_1321_suite
    RFC_SUITE.each do |input, digest|
      result = md5(input)
      assert_equal digest, result, input
      assert_equal Encoding::UTF_8, result.encoding
    end
  end

  # Every length across the block and padding boundaries (55, 56, 63, 64, 119, 120, 128).
  def test_agrees_with_digest_md5_on_random_bytes
    random = Random.new(20261214)
    (0..130).each do |length|
      bytes = random.bytes(length).tr("\0", "\x01")
      assert_equal Digest::MD5.hexdigest(bytes), md5(bytes), "length #{length}"
    end
  end

  def test_stops_at_the_first_zero_byte
    assert_equal md5("ab"), md5("ab\0cd")
    assert_equal RFC_SUITE[""], md5("\0abc")
  end

  def test_digests_the_utf8_bytes_of_text_in_another_encoding
    assert_equal Digest::MD5.hexdigest("Café"), md5("Café".encode("ISO-8859-1"))
  end

  def test_refuses_what_is_not_a_string
    assert_raises(TypeError) { md5(nil) }
    assert_raises(TypeError) { md5(12) }
  end
end
