# Renders the sample scene to OUT.png: connects to the renderer (starting it when none runs),
# sends the scene, asks for the image and waits for the renderer's answer, which comes once the
# image is saved. A renderer this script started is told to exit after saving. When the render
# cannot end in a saved image, the renderer's reason is raised as KVIOError.
#   ruby -I build/release/lib -I samples/ruby samples/ruby/render_sample_scene.rb OUT.png
require "sample_scene"

include KorvaneRubyExtension

out = ARGV.fetch(0) { abort "usage: render_sample_scene.rb OUT.png" }
out = File.expand_path(out)
File.delete(out) if File.exist?(out)
launched = KorvaneInitialise()
SampleScene.send_sample_scene(out, launched)
KorvaneFinishSession()
puts out
