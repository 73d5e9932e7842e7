# Shared set-up: every suite gets private XDG folders before the module computes any path.
require "minitest/autorun"
require "tmpdir"
require "fileutils"

KORVANE_TEST_ROOT = Dir.mktmpdir("korvane-ruby-test")
ENV["XDG_DATA_HOME"] = File.join(KORVANE_TEST_ROOT, "data")
ENV["XDG_RUNTIME_DIR"] = File.join(KORVANE_TEST_ROOT, "runtime")
FileUtils.mkdir_p(ENV["XDG_RUNTIME_DIR"], mode: 0o700)
Minitest.after_run { FileUtils.rm_rf(KORVANE_TEST_ROOT) }

# Runs Ruby code in a fresh interpreter with extra environment; returns [output, status].
def run_ruby(code, environment = {})
  require "open3"
  Open3.capture2e(environment, RbConfig.ruby, *$LOAD_PATH.grep(/lib\z/).map { |d| "-I#{d}" },
                  "-e", code)
end
