-- Integer loop: s = (s + i * 3) mod 1000003 for i = 1 .. 1000000.
function run()
  local s = 0
  for i = 1, 1000000 do
    s = (s + i * 3) % 1000003
  end
  return s
end
if not BENCH then print(run()) end
