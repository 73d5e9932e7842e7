# For suites that start this build's headless renderer through the extension.
module RealRenderer
  # The extension starts the renderer it finds on PATH, headless when there is no display.
  def with_renderer_on_path
    names = %w[PATH DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM]
    saved = names.to_h { |key| [key, ENV[key]] }
    ENV["PATH"] = [File.dirname(ENV.fetch("KORVANE_RENDERER")), ENV["PATH"]].join(":")
    names.drop(1).each { |key| ENV.delete(key) }
    yield
  ensure
    saved.each { |key, value| ENV[key] = value }
  end

  # A renderer left by a failed test is found by its unique interface folder.
  def end_renderers_of(folder)
    Dir.glob("/proc/[0-9]*/cmdline").each do |path|
      Process.kill("TERM", path[%r{/proc/(\d+)/}, 1].to_i) if File.read(path).split("\0").include?(folder)
    rescue SystemCallError
      nil
    end
  end
end
