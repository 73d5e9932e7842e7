# Renders the sample scene to OUT.png: connects to the renderer (starting it when none runs),
# sends the scene, asks for the image and waits for the file. A renderer this script started is
# told to exit after saving.
#   ruby -I build/release/lib -I samples/ruby samples/ruby/render_sample_scene.rb OUT.png
require "sample_scene"

include KorvaneRubyExtension

WAIT_SECONDS = 120

out = ARGV.fetch(0) { abort "usage: render_sample_scene.rb OUT.png" }
out = File.expand_path(out)
File.delete(out) if File.exist?(out)
launched = KorvaneInitialise()
SampleScene.send_sample_scene(out, launched)
KorvaneDisconnect()

# The renderer saves through a temporary file and a rename, so the file appears whole.
deadline = Process.clock_gettime(Process::CLOCK_MONOTONIC) + WAIT_SECONDS
until File.exist?(out)
  abort "no image at #{out} after #{WAIT_SECONDS} s" if
    Process.clock_gettime(Process::CLOCK_MONOTONIC) > deadline
  sleep 0.5
end
puts out
