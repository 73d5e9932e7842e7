require "test_helper"
require "KorvaneRubyExtension"

# The table of the extension's functions in docs/ruby-api.md names each function the module
# defines, with its kind and its number of arguments, and no other.
class RubyApiReferenceTest < Minitest::Test
  REFERENCE = File.expand_path("../../../docs/ruby-api.md", __dir__)
  SECTION = "## The functions".freeze

  # name => [singleton?, arity], from the table's first two columns.
  def documented
    lines = File.readlines(REFERENCE, chomp: true)
    start = lines.index(SECTION)
    refute_nil start, "no #{SECTION.inspect} in #{REFERENCE}"
    section = lines.drop(start + 1).take_while { |line| !line.start_with?("## ") }
    rows = section.grep(/\A\| `/)
    refute_empty rows
    rows.to_h do |row|
      function, arguments = row.split("|").map(&:strip).reject(&:empty?).first(2)
      name = function[/\A`(\w+)`/, 1]
      refute_nil name, row
      arity = arguments == "–" ? 0 : arguments.split(",").size
      [name.to_sym, [function.include?("(singleton)"), arity]]
    end
  end

  def defined_functions
    mod = KorvaneRubyExtension
    mod.instance_methods(false).to_h { |name| [name, [false, mod.instance_method(name).arity]] }
       .merge(mod.singleton_methods(false).to_h { |name| [name, [true, mod.method(name).arity]] })
  end

  def test_the_reference_lists_every_function_with_its_kind_and_arguments
    table = documented
    defined = defined_functions
    assert_empty defined.keys - table.keys, "missing from the reference"
    assert_empty table.keys - defined.keys, "in the reference but not defined"
    defined.each { |name, kind_and_arity| assert_equal kind_and_arity, table[name], name }
  end
end
