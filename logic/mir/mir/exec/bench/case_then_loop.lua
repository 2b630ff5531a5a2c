-- One ON CASE before an integer loop: by s mod 2 (0) the loop
-- s = (s + i * 3) mod 1000003 for i = 1 .. 1000000 runs.
function run()
  local s = 0
  if s % 2 == 0 then
    for i = 1, 1000000 do
      s = (s + i * 3) % 1000003
    end
  end
  return s
end
if not BENCH then print(run()) end
